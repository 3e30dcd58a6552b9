// DKIM: canonicalisation, the published Ed25519 example reproduced, signing and checking each
// other, and the results of broken signatures and keys.
#include "mailauth/dkim_canon.h"
#include "mailauth/dkim_signer.h"
#include "mailauth/dkim_verifier.h"

#include "fake_resolver.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

// RFC 8463 appendix A: the keys, the message and its two signatures.
const QByteArray kRfcSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// The TXT record the seed's public key must produce; it is also published under the selector
// brisbane so that the published Ed25519 signature can be checked.
const QByteArray kRfcEdKey = "v=DKIM1; k=ed25519; p=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// Only the public key of the RSA example is given, so its signature is checked against this record
// under the selector test but never reproduced.
const QByteArray kRfcRsaKey =
    "v=DKIM1; k=rsa; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDkHlOQoBTzWRiGs5V6NpP3idY6Wk08a5qhdR6wy5bdOKb2jLQiY/"
    "J16JYi0Qvx/byYzCNb3W91y3FutACDfzwQ/BC/e/8uBsCR+yz1Lxj+PL6lHvqMKrM3rG4hstT5QjvHO9PzoxZyVYLzBfO2EeC3Ip3G+"
    "2kryOTIKT+l/K4w3QIDAQAB";
// Folded with CRLF and a leading space on each continuation line, so ReadFields must join the
// seven lines into a single field; the b= value itself is split across two lines.
const QByteArray kRfcEdSignature =
    "DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/relaxed;\r\n"
    " d=football.example.com; i=@football.example.com;\r\n"
    " q=dns/txt; s=brisbane; t=1528637909; h=from : to :\r\n"
    " subject : date : message-id : from : subject : date;\r\n"
    " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
    " b=/gCrinpcQOoIfuHNQIbq4pgh9kyIK3AQUdt9OdqQehSwhEIug4D11Bus\r\n"
    " Fa3bT3FY5OsU7ZbnKELq+eXdp1Q1Dw==\r\n";
const QByteArray kRfcRsaSignature =
    "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n"
    " d=football.example.com; i=@football.example.com;\r\n"
    " q=dns/txt; s=test; t=1528637909; h=from : to : subject :\r\n"
    " date : message-id : from : subject : date;\r\n"
    " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
    " b=F45dVWDfMbQDGHJFlXUNB2HKfbCeLRyhDXgFpEL8GwpsRe0IeIixNTe3\r\n"
    " DhCVlUrSjV4BwcVcOF6+FF3Zo9Rpo1tFOeS9mPYQTnGdaSGsgeefOsk2Jz\r\n"
    " dA+L10TeYt9BgDfQNZtKdN1WO//KgIqXP7OdEFE4LjFYNcUxZQ4FADY+8=\r\n";
// From, Subject and Date each appear once although the h= lists name them twice; matching the
// published signature shows that a name with no further field of its own adds nothing to the hash
// input.
const QByteArray kRfcHeader =
    "From: Joe SixPack <joe@football.example.com>\r\n"
    "To: Suzie Q <suzie@shopping.example.net>\r\n"
    "Subject: Is dinner ready?\r\n"
    "Date: Fri, 11 Jul 2003 21:00:37 -0700 (PDT)\r\n"
    "Message-ID: <20030712040037.46341.5F8J@football.example.com>\r\n";
// The body ends in an empty line, which relaxed canonicalisation drops before hashing; the
// resulting hash is the bh= both signatures carry.
const QByteArray kRfcBody = "Hi.\r\n\r\nWe lost the game.  Are you hungry yet?\r\n\r\nJoe.\r\n\r\n";

// Splits on LF, strips a trailing CR and feeds each non-empty line to CHeaderFieldReader; lines
// that start with white space join the field above, as the one-field result for the folded
// signature shows.
QList<SHeaderField> ReadFields(const QByteArray& header)
{
    CHeaderFieldReader reader;
    for (const QByteArray& line : header.split('\n')) {
        if (!line.isEmpty())
            reader.AddLine(line.endsWith('\r') ? line.chopped(1) : line);
    }
    return reader.Fields();
}

QByteArray BodyHash(EDkimCanon canon, const QByteArray& body)
{
    CDkimBodyHash hash(canon);
    hash.Add(body);
    return hash.Finish().toBase64();
}

TEST(Dkim, ReproducesThePublishedEd25519Example)
{
    const CDkimPrivateKey key = CDkimPrivateKey::FromEd25519Seed(QByteArray::fromBase64(kRfcSeed));
    ASSERT_TRUE(key.IsValid());
    EXPECT_EQ(key.DnsText(), kRfcEdKey);
    EXPECT_EQ(BodyHash(EDkimCanon::Relaxed, kRfcBody), "2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=");

    // With the example's signature field, its time and its list of fields, our signature is
    // the published one byte for byte (Ed25519 signatures are deterministic).
    const QList<SHeaderField> fields = ReadFields(kRfcHeader);
    const QList<SHeaderField> own = ReadFields(kRfcEdSignature);
    ASSERT_EQ(own.size(), 1);
    // The b= value is emptied but the rest of the field, folds included, stays as read, since the
    // header hash covers the signature field in that form.
    const QByteArray field = WithEmptySignatureValue(own[0].text);
    EXPECT_TRUE(field.endsWith("bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n b="));
    const QList<QByteArray> names{"from", "to", "subject", "date", "message-id", "from", "subject", "date"};
    // The input is built from the named fields, then the emptied signature field, all in relaxed
    // form, and is signed directly with the seed's key.
    const QByteArray signature = key.Sign(DkimHeaderHashInput(fields, names, field, EDkimCanon::Relaxed));
    EXPECT_EQ(signature.toBase64(),
              "/gCrinpcQOoIfuHNQIbq4pgh9kyIK3AQUdt9OdqQehSwhEIug4D11BusFa3bT3FY5OsU7ZbnKELq+eXdp1Q1Dw==");

    // Both published signatures pass our check with the published keys.
    CFakeResolver dns;
    dns.AddTxt("brisbane._domainkey.football.example.com", kRfcEdKey);
    dns.AddTxt("test._domainkey.football.example.com", kRfcRsaKey);
    const QList<SDkimSignatureResult> results =
        VerifyDkim(kRfcEdSignature + kRfcRsaSignature + kRfcHeader + "\r\n" + kRfcBody, dns, 1528637909);
    ASSERT_EQ(results.size(), 2);
    for (const SDkimSignatureResult& r : results) {
        EXPECT_EQ(r.result, EDkimResult::Pass) << r.reason.toStdString();
        EXPECT_EQ(r.domain, "football.example.com");
        EXPECT_EQ(r.identity, "@football.example.com");
    }
    EXPECT_EQ(results[0].algorithm, "ed25519-sha256");
    EXPECT_EQ(results[1].selector, "test");
}

TEST(Dkim, Canonicalisation)
{
    // Relaxed form lowercases the name, removes white space around the colon and at the end,
    // unfolds, and turns each run of spaces and tabs into one space, so "SUBJECT \t:  two   words
    // \t " becomes "subject:two words" plus CRLF.
    struct HeaderCase { QByteArray field; QByteArray relaxed; };
    for (const HeaderCase& c : {
             HeaderCase{"Subject: Is dinner ready?", "subject:Is dinner ready?\r\n"},
             HeaderCase{"SUBJECT \t:  two   words \t ", "subject:two words\r\n"},
             HeaderCase{"To: a@example.org,\r\n\tb@example.org", "to:a@example.org, b@example.org\r\n"},
             HeaderCase{"X-Empty:", "x-empty:\r\n"},
         }) {
        EXPECT_EQ(CanonicalHeader(c.field, EDkimCanon::Relaxed), c.relaxed) << c.field.constData();
        EXPECT_EQ(CanonicalHeader(c.field, EDkimCanon::Simple), c.field + "\r\n");
    }

    // RFC 6376 3.4.5's example body, and the empty-body forms of both algorithms.
    const QByteArray body = " C \r\nD \t E\r\n\r\n\r\n";
    struct BodyCase { EDkimCanon canon; QByteArray body; QByteArray canonical; };
    for (const BodyCase& c : {
             // Relaxed keeps the leading space, drops trailing white space and trailing empty
             // lines, and collapses "D \t E" to "D E"; simple drops only trailing empty lines and
             // turns an empty body into one CRLF; relaxed leaves blank lines as an empty body and
             // ends an unterminated line with CRLF.
             BodyCase{EDkimCanon::Relaxed, body, " C\r\nD E\r\n"},
             BodyCase{EDkimCanon::Simple, body, " C \r\nD \t E\r\n"},
             BodyCase{EDkimCanon::Simple, "", "\r\n"},
             BodyCase{EDkimCanon::Simple, "\r\n\r\n", "\r\n"},
             BodyCase{EDkimCanon::Relaxed, "  \r\n\t\r\n", ""},
             BodyCase{EDkimCanon::Relaxed, "no line end", "no line end\r\n"},
         }) {
        // The expected value is SHA-256 of the canonical text, so CDkimBodyHash must both
        // canonicalise and hash with SHA-256.
        const QByteArray digest = QCryptographicHash::hash(c.canonical, QCryptographicHash::Sha256).toBase64();
        EXPECT_EQ(BodyHash(c.canon, c.body), digest) << c.body.toStdString();
    }

    // Fed a byte at a time, the body hashes as it does in one piece.
    CDkimBodyHash pieces(EDkimCanon::Relaxed);
    // One byte per call splits every CRLF and white space run across calls, so the hash has to
    // carry pending white space and empty lines from one Add to the next.
    for (const char c : kRfcBody)
        pieces.Add(QByteArrayView(&c, 1));
    EXPECT_EQ(pieces.Finish().toBase64(), BodyHash(EDkimCanon::Relaxed, kRfcBody));
}

// A signed copy of `header` + body with both kinds of key, published in `dns`.
struct SSigned
{
    QByteArray message;
    CFakeResolver dns;
};

const CDkimPrivateKey& RsaKey()
{
    // Static so the 2048-bit generation runs once and every Sign call reuses the same RSA key,
    // while each call makes a new Ed25519 key.
    static const CDkimPrivateKey key = CDkimPrivateKey::Generate(EDkimAlgorithm::RsaSha256, 2048);
    return key;
}

SSigned Sign(const QByteArray& header, const QByteArray& body)
{
    SSigned s;
    const CDkimPrivateKey ed = CDkimPrivateKey::Generate(EDkimAlgorithm::Ed25519Sha256);
    // The key list's order sets the order of the fields Finish returns, RSA first as the check on
    // the message start shows; 1765600000 becomes their t=.
    CDkimSigner signer({{"example.org", "rsa1", RsaKey()}, {"example.org", "ed1", ed}}, 1765600000);
    // Lines are fed without their CR; the empty piece after the final LF arrives as one more empty
    // line, which relaxed canonicalisation drops with the other trailing empty lines.
    for (const QByteArray& line : body.split('\n'))
        signer.AddBodyLine(line.endsWith('\r') ? line.chopped(1) : line);
    s.message = signer.Finish(ReadFields(header)) + header + "\r\n" + body;
    s.dns.AddTxt("rsa1._domainkey.example.org", RsaKey().DnsText());
    s.dns.AddTxt("ed1._domainkey.example.org", ed.DnsText());
    return s;
}

QList<EDkimResult> Results(const QList<SDkimSignatureResult>& results)
{
    QList<EDkimResult> out;
    for (const SDkimSignatureResult& r : results)
        out.append(r.result);
    return out;
}

// Subject is folded over two lines and Received is left out of h=, giving changes that relaxed
// canonicalisation or the field list must forgive.
const QByteArray kHeader =
    "From: Ann <ann@example.org>\r\n"
    "To: bob@far.test\r\n"
    "Subject: a subject that is long enough to be folded\r\n"
    "\tover two lines\r\n"
    "Received: not signed\r\n";
const QByteArray kBody = "Line one\r\n\r\n  indented\tline  \r\n\r\n";

TEST(Dkim, SignedMessagesVerifyAndChangesFail)
{
    SSigned s = Sign(kHeader, kBody);
    ASSERT_TRUE(s.message.startsWith("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;"));
    // From is named twice, so a second From field added later changes the hash; Received is not
    // named.
    EXPECT_TRUE(s.message.contains("h=From:From:To:Subject;"));
    EXPECT_FALSE(s.message.contains("l="));
    for (const QByteArray& line : s.message.split('\n'))
        EXPECT_LE(line.size(), 78) << line.constData();
    const QList<EDkimResult> pass{EDkimResult::Pass, EDkimResult::Pass};
    EXPECT_EQ(Results(VerifyDkim(s.message, s.dns, 1765600000)), pass);

    // What relaxed canonicalisation forgives, and what it does not.
    struct Change { const char* what; QByteArray from; QByteArray to; bool passes; };
    // Each change is made at the last occurrence of its text, so it lands in the header or body,
    // not the signature fields; for the CRLF pair that is the body's end, not the header
    // separator.
    for (const Change& c : {
             Change{"white space in the body", "indented\tline", "indented  line", true},
             Change{"empty lines added at the end", "\r\n\r\n", "\r\n\r\n\r\n\r\n", true},
             Change{"a header refolded", "folded\r\n\tover", "folded over", true},
             Change{"an unsigned field changed", "not signed", "changed", true},
             Change{"the body", "Line one", "Line 1", false},
             Change{"the subject", "a subject", "the subject", false},
             Change{"a second From on top", "From: Ann", "From: Eve <eve@evil.test>\r\nFrom: Ann", false},
         }) {
        QByteArray changed = s.message;
        const qsizetype at = changed.lastIndexOf(c.from);
        ASSERT_GE(at, 0) << c.what;
        changed.replace(at, c.from.size(), c.to);
        const QList<SDkimSignatureResult> results = VerifyDkim(changed, s.dns, 1765600000);
        ASSERT_EQ(results.size(), 2) << c.what;
        for (const SDkimSignatureResult& r : results)
            EXPECT_EQ(r.result == EDkimResult::Pass, c.passes) << c.what << ": " << r.reason.toStdString();
    }
    // A changed body fails RSA's body hash, while a changed header keeps Ed25519's body hash and
    // fails the signature itself.
    const QList<SDkimSignatureResult> bodyChanged =
        VerifyDkim(QByteArray(s.message).replace("Line one", "Line 1"), s.dns, 1765600000);
    EXPECT_EQ(bodyChanged[0].reason, "body hash did not verify");
    const QList<SDkimSignatureResult> subjectChanged =
        VerifyDkim(QByteArray(s.message).replace("a subject", "A subject"), s.dns, 1765600000);
    EXPECT_EQ(subjectChanged[1].reason, "signature did not verify");
}

TEST(Dkim, BrokenSignaturesAndKeysGetTheirReasons)
{
    SSigned s = Sign(kHeader, kBody);
    // The search starts past position 0 to find the second signature field, so the left part is
    // the RSA field alone; rest is the header and body.
    const QByteArray rsaField = s.message.left(s.message.indexOf("DKIM-Signature", 10));
    const QByteArray rest = s.message.mid(s.message.indexOf("From: Ann"));
    const QByteArray rsaOnly = rsaField + rest;

    // An answer carrying only error text; the expected reason shows the verifier appends it after
    // "key lookup failed: ".
    SDnsAnswer temp;
    temp.errorText = "DNS request timed out";
    struct Case {
        const char* what;
        QByteArray message;
        std::function<void(CFakeResolver&)> dns;
        EDkimResult result;
        QString reason;
    };
    // Each case starts from an empty resolver; with nothing published, the sha1, From, expiry and
    // duplicate-tag errors are still reported instead of a missing key. Expiry: x=1765600001 lies
    // before the check time 1765600002.
    const QList<Case> cases = {
        {"no key published", rsaOnly, [](CFakeResolver&) {}, EDkimResult::PermError, "no key for signature"},
        {"DNS failure", rsaOnly,
         [&temp](CFakeResolver& d) { d.SetAnswer("rsa1._domainkey.example.org", EDnsType::TXT, temp); },
         EDkimResult::TempError, "key lookup failed: DNS request timed out"},
        {"revoked", rsaOnly, [](CFakeResolver& d) { d.AddTxt("rsa1._domainkey.example.org", "v=DKIM1; p="); },
         EDkimResult::PermError, "key revoked"},
        {"key of another type", rsaOnly,
         [](CFakeResolver& d) { d.AddTxt("rsa1._domainkey.example.org", "v=DKIM1; k=ed25519; p=AAAA"); },
         EDkimResult::PermError, "key type does not match a="},
        {"sha1", QByteArray(rsaOnly).replace("a=rsa-sha256", "a=rsa-sha1"),
         [](CFakeResolver&) {}, EDkimResult::PermError, "algorithm rsa-sha1 not accepted"},
        {"From not signed", QByteArray(rsaOnly).replace("h=From:From:", "h="),
         [](CFakeResolver&) {}, EDkimResult::PermError, "From is not signed"},
        {"expired", QByteArray(rsaOnly).replace("t=1765600000;", "t=1765600000; x=1765600001;"),
         [](CFakeResolver&) {}, EDkimResult::PermError, "signature expired"},
        {"tag twice", QByteArray(rsaOnly).replace("v=1;", "v=1; v=1;"),
         [](CFakeResolver&) {}, EDkimResult::PermError, "malformed signature: tag v twice"},
    };
    for (const Case& c : cases) {
        CFakeResolver dns;
        c.dns(dns);
        const QList<SDkimSignatureResult> results = VerifyDkim(c.message, dns, 1765600002);
        ASSERT_EQ(results.size(), 1) << c.what;
        EXPECT_EQ(results[0].result, c.result) << c.what;
        EXPECT_EQ(results[0].reason, c.reason) << c.what;
        // A field that cannot be read names no domain.
        EXPECT_EQ(results[0].domain, c.reason.startsWith("malformed") ? "" : "example.org") << c.what;
    }

    // Only the first five signatures are looked at; an unsigned message has no result.
    CFakeResolver none;
    // Seven copies of the RSA field give five results and five DNS questions, one per signature
    // looked at, none for the last two.
    EXPECT_EQ(VerifyDkim(rsaField.repeated(7) + rest, none, 0).size(), 5);
    EXPECT_EQ(none.queries, 5);
    EXPECT_TRUE(VerifyDkim(kHeader + "\r\n" + kBody, none, 0).isEmpty());
}

}  // namespace
