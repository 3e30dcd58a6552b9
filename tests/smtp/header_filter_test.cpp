// The header filter of checked messages: a forged Authentication-Results field (folded lines
// included) goes however the data phase is cut into pieces; everything else passes unchanged.
#include "smtp/header_filter.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kIn = "Received: from a\r\n"
                       "Authentication-Results: (forged) MX.Here.Test;\r\n"
                       "\tspf=pass smtp.mailfrom=bank.example\r\n"
                       "Authentication-Results: other.example; dkim=pass\r\n"
                       "Authentication-Results: mx.here.test.evil; spf=pass\r\n"
                       "Subject: hi\r\n"
                       "\r\n"
                       "Authentication-Results: mx.here.test; in the body stays\r\n"
                       ".\r\n";

const QByteArray kOut = "Received: from a\r\n"
                        "Authentication-Results: other.example; dkim=pass\r\n"
                        "Authentication-Results: mx.here.test.evil; spf=pass\r\n"
                        "Subject: hi\r\n"
                        "\r\n"
                        "Authentication-Results: mx.here.test; in the body stays\r\n"
                        ".\r\n";

TEST(HeaderFilter, ForgedResultsGoWhateverThePieces)
{
    // Piece sizes run from single bytes up to 1000, which is larger than the whole input, so the
    // last case feeds everything in one call.
    for (int piece : {1, 2, 7, 1000}) {
        CHeaderFilter filter;
        filter.Begin("mx.here.test");
        QByteArray out;
        // The std::min keeps the last slice inside kIn when its size is not a multiple of the
        // piece size.
        for (qsizetype at = 0; at < kIn.size(); at += piece)
            out += filter.Feed(QByteArrayView(kIn).sliced(at, std::min<qsizetype>(piece, kIn.size() - at)));
        // Whatever Finish returns is part of the compared output, so nothing the filter holds
        // between calls may be lost.
        out += filter.Finish();
        EXPECT_EQ(out.toStdString(), kOut.toStdString()) << "pieces of " << piece;
        // Only the folded forged field counts; the field naming mx.here.test.evil only begins with
        // the host name and stays.
        EXPECT_EQ(filter.Removed(), 1);
        // Header() covers the header section alone, so the matching line after the blank line must
        // not appear in it.
        EXPECT_TRUE(filter.Header().contains("Subject: hi\r\n"));
        EXPECT_FALSE(filter.Header().contains("in the body"));
    }
}

TEST(HeaderFilter, WithoutHostNameNothingGoes)
{
    CHeaderFilter filter;
    // With an empty host name no field matches, so even the folded forged field passes through.
    filter.Begin(QByteArray());
    EXPECT_EQ(filter.Feed(kIn) + filter.Finish(), kIn);
}

}  // namespace
