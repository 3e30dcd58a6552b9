// The end of the data phase and the bare line-break check, however the bytes are cut up.
#include "smtp/message_scanner.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

struct Outcome
{
    qsizetype used = 0;  // bytes taken as message text, terminator included
    bool ended = false;
    bool bare = false;
};

// Feeds `bytes` in pieces of `piece` bytes, as receives would hand them over.
Outcome Feed(const QByteArray& bytes, qsizetype piece)
{
    CMessageScanner scanner;
    scanner.Reset();
    Outcome outcome;
    for (qsizetype at = 0; at < bytes.size() && !scanner.AtEnd(); at += piece) {
        const QByteArray part = bytes.mid(at, piece);
        outcome.used += scanner.Scan(part);
    }
    outcome.ended = scanner.AtEnd();
    outcome.bare = scanner.HasBareBreak();
    return outcome;
}

TEST(MessageScanner, EndIsFoundWhateverTheCuts)
{
    struct Case { QByteArray bytes; qsizetype used; bool ended; bool bare; };
    const Case cases[] = {
        {"Subject: x\r\n\r\nbody\r\n.\r\nQUIT\r\n", 23, true, false},
        {".\r\n", 3, true, false},                                  // empty message
        {".\r\nMAIL FROM:<a@b>\r\n", 3, true, false},
        {"..stuffed\r\n.\r\n", 14, true, false},
        {"a\r\n..\r\n.x\r\n.\r\n", 14, true, false},
        {"a.\r\nb\r\n", 7, false, false},
        {"a\r\n.", 4, false, false},
        {"a\n.\nQUIT\r\n", 10, false, true},                        // LF alone never ends it
        {"a\n.\n\r\n.\r\n", 9, true, true},
        {"a\r.\r\r\n.\r\n", 9, true, true},
        {"a\r\n.\r.\r\n.\r\n", 11, true, true},
        {QByteArray("a\0b\r\n.\r\n", 8), 8, true, true},
        {"a\r\r\n.\r\n", 7, true, true},                             // CR before CR LF is bare
    };
    for (const Case& c : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(4096)}) {
            const Outcome outcome = Feed(c.bytes, piece);
            EXPECT_EQ(outcome.used, c.used) << c.bytes.toPercentEncoding().constData() << " by " << piece;
            EXPECT_EQ(outcome.ended, c.ended) << c.bytes.toPercentEncoding().constData() << " by " << piece;
            EXPECT_EQ(outcome.bare, c.bare) << c.bytes.toPercentEncoding().constData() << " by " << piece;
        }
    }
}

TEST(MessageScanner, ResetStartsANewDataPhase)
{
    CMessageScanner scanner;
    scanner.Reset();
    EXPECT_EQ(scanner.Scan("x\n\r\n.\r\n"), 7);
    EXPECT_TRUE(scanner.AtEnd());
    EXPECT_TRUE(scanner.HasBareBreak());
    scanner.Reset();
    EXPECT_FALSE(scanner.AtEnd());
    EXPECT_FALSE(scanner.HasBareBreak());
    EXPECT_EQ(scanner.Scan(".\r\n"), 3);
    EXPECT_TRUE(scanner.AtEnd());
}

} // namespace
