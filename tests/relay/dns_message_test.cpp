// The query datagram and the decoding of responses, without a network.
#include "relay/dns_message.h"

#include "relay/peers/dns_packet.h"
#include "relay/peers/qt_print.h"

#include <gtest/gtest.h>

namespace {

// Gathers the data text of each decoded answer record, in decoded order, so that a whole response
// can be compared with one expected list.
QStringList AnswerTexts(const CDnsMessage& m)
{
    QStringList texts;
    for (const SDnsRecord& r : m.answers)
        texts << r.data;
    return texts;
}

TEST(DnsQuery, LayoutOfTheMxQuery)
{
    QByteArray packet;
    // The query is expected as a 12-byte header (id 0xBEEF, flags 0x0100, one question, no
    // records), then the name as length-prefixed labels ending in a zero byte (1+4+1+7+1+3+1 = 18
    // bytes), then type 15 (MX) and class 1.
    ASSERT_TRUE(CDnsMessage::BuildMxQuery(0xBEEF, "mail.example.com", packet));
    const QByteArray expected = CDnsPacket()
                                    .Header(0xBEEF, 0x0100, 1, 0, 0, 0)
                                    .Raw(QByteArray("\x04mail\x07" "example\x03" "com\x00", 18))
                                    .U16(15)
                                    .U16(1)
                                    .Bytes();
    // Hex strings are compared so that a failure shows the differing bytes in readable form.
    EXPECT_EQ(packet.toHex(), expected.toHex());
}

TEST(DnsQuery, TrailingDotAndEmptyNameAreTheRoot)
{
    // The question's name ends with one zero byte, and the type and class follow it, also for
    // a domain written with the root's dot and for the root itself.
    const struct
    {
        QByteArray domain;
        QByteArray qname;
    } cases[] = {
        {"example.com.", QByteArray("\x07" "example\x03" "com\x00", 13)},
        {"", QByteArray("\x00", 1)},
        {".", QByteArray("\x00", 1)},
    };
    for (const auto& c : cases) {
        QByteArray packet;
        ASSERT_TRUE(CDnsMessage::BuildMxQuery(7, c.domain, packet)) << c.domain.constData();
        const QByteArray expected =
            CDnsPacket().Header(7, 0x0100, 1, 0, 0, 0).Raw(c.qname).U16(15).U16(1).Bytes();
        EXPECT_EQ(packet.toHex(), expected.toHex()) << c.domain.constData();
    }
}

TEST(DnsQuery, LabelAndNameLimits)
{
    QByteArray packet;
    const QByteArray label63(63, 'a');
    EXPECT_TRUE(CDnsMessage::BuildMxQuery(1, label63 + ".test", packet));
    // 12 header bytes, a length byte and 63 letters, a length byte and "test", the closing zero
    // byte and 4 bytes of type and class: 86 bytes in all.
    EXPECT_EQ(packet.size(), 12 + 1 + 63 + 1 + 4 + 1 + 4);
    // A 64-character label is refused, and the output packet is left empty rather than partly
    // written.
    EXPECT_FALSE(CDnsMessage::BuildMxQuery(1, label63 + "a.test", packet));
    EXPECT_TRUE(packet.isEmpty());
    // Four labels of 63 make a name of 255 characters; one more character is too long.
    const QByteArray name255 = label63 + '.' + label63 + '.' + label63 + '.' + label63;
    // Four 63-character labels and three dots make 255 characters.
    EXPECT_TRUE(CDnsMessage::BuildMxQuery(1, name255, packet));
    EXPECT_FALSE(CDnsMessage::BuildMxQuery(1, name255 + "b", packet));
}

TEST(DnsDecode, RecordTextsInAnswerOrder)
{
    struct Case
    {
        const char* what;
        QList<SRecordSpec> answers;
        QStringList texts;
    };
    // The expected text of this address prints each 16-bit group in hex without leading zeros and
    // without shortening the zero groups.
    const QByteArray v6 = QByteArray::fromHex("20010db8000000000000000000000001");
    // MX preference 5 becomes "05" while 10 and 120 keep their digits. A CNAME gives its target
    // name. Type 16 yields "Unsupported" and is passed over by its length, so the MX behind it
    // still decodes. A PTR holding only the root name yields an empty text.
    const QList<Case> cases = {
        {"MX preferences get at least two digits",
         {{"example.test", 15, CDnsPacket::MxData(5, "mx5.example.test")},
          {"example.test", 15, CDnsPacket::MxData(10, "mx10.example.test")},
          {"example.test", 15, CDnsPacket::MxData(120, "mx120.example.test")}},
         {"05 mx5.example.test", "10 mx10.example.test", "120 mx120.example.test"}},
        {"CNAME then two MX",
         {{"alias.test", 5, CDnsPacket::NameData("target.test")},
          {"target.test", 15, CDnsPacket::MxData(20, "mxa.target.test")},
          {"target.test", 15, CDnsPacket::MxData(30, "mxb.target.test")}},
         {"target.test", "20 mxa.target.test", "30 mxb.target.test"}},
        {"an unknown type is skipped by its length",
         {{"example.test", 16, QByteArray("\x0bv=spf1 -all", 12)},
          {"example.test", 15, CDnsPacket::MxData(10, "mx.example.test")}},
         {"Unsupported", "10 mx.example.test"}},
        {"addresses and the other name types",
         {{"a.test", 1, CDnsPacket::AData(192, 0, 2, 7)},
          {"a.test", 28, v6},
          {"a.test", 2, CDnsPacket::NameData("ns.test")},
          {"a.test", 12, CDnsPacket::NameData("")}},
         {"192.0.2.7", "2001:db8:0:0:0:0:0:1", "ns.test", ""}},
    };
    for (const Case& c : cases) {
        // Every case answers the same one-question query, so only the answer records differ
        // between cases.
        const QByteArray query = CDnsPacket().Header(7, 0x0100, 1, 0, 0, 0).Question("q.test").Bytes();
        const CDnsMessage m = CDnsMessage::Decode(BuildResponse(query, 0x8180, c.answers));
        EXPECT_TRUE(m.complete) << c.what;
        EXPECT_EQ(AnswerTexts(m), c.texts) << c.what;
    }
}

TEST(DnsDecode, CompressedNamesReadLikeWholeOnes)
{
    // Question at 12: "example.test"; the MX exchange points into it, and so does the owner
    // of the record behind it.
    CDnsPacket p;
    // The header counts one question, two answers, one authority record and no additional ones;
    // the question's name begins at offset 12, straight after the header.
    p.Header(9, 0x8180, 1, 2, 1, 0).Question("example.test");
    // The first exchange is the label "mx" followed by a pointer to offset 12, so it must read
    // "mx.example.test".
    p.Pointer(12).Fixed(15, CDnsPacket().U16(10).Labels("mx").Pointer(12).Bytes());
    // The second exchange is nothing but a pointer, so it reads as the question's whole name.
    p.Pointer(12).Fixed(15, CDnsPacket().U16(20).Pointer(12).Bytes());
    p.Labels("ns").Pointer(12).Fixed(2, CDnsPacket().Labels("ns1").Pointer(12).Bytes());
    const CDnsMessage m = CDnsMessage::Decode(p.Bytes());
    ASSERT_TRUE(m.complete);
    EXPECT_EQ(m.questions.value(0).name, "example.test");
    EXPECT_EQ(AnswerTexts(m), QStringList({"10 mx.example.test", "20 example.test"}));
    ASSERT_EQ(m.authority.size(), 1);
    EXPECT_EQ(m.authority[0].name, "ns.example.test");
    EXPECT_EQ(m.authority[0].data, "ns1.example.test");
}

TEST(DnsDecode, BrokenResponsesEndTheDecodingSafely)
{
    const QByteArray good = BuildResponse(
        CDnsPacket().Header(3, 0x0100, 1, 0, 0, 0).Question("example.test").Bytes(), 0x8180,
        {{"example.test", 15, CDnsPacket::MxData(10, "mx1.example.test")},
         {"example.test", 15, CDnsPacket::MxData(20, "mx2.example.test")}});

    // Every cut of a good response: no read beyond the end, only whole records kept.
    for (int size = 0; size < good.size(); ++size) {
        // Each prefix, from zero bytes up to one byte short of the full response, is decoded on
        // its own.
        const CDnsMessage m = CDnsMessage::Decode(good.left(size));
        EXPECT_FALSE(m.complete) << size;
        // The second answer is only whole at full size, so a prefix can keep at most the first
        // answer.
        EXPECT_LE(m.answers.size(), 1) << size;
        if (!m.answers.isEmpty()) {
            EXPECT_EQ(m.answers[0].data, "10 mx1.example.test");
        }
    }

    // A pointer to itself, two pointers pointing at each other, and a pointer beyond the end.
    CDnsPacket self;
    // With no question, the answer's owner name starts at offset 12, so this pointer points at
    // itself.
    self.Header(3, 0x8180, 0, 1, 0, 0).Pointer(12).Fixed(15, CDnsPacket::MxData(10, "mx.test"));
    CDnsPacket pair;
    // Label "a" fills offsets 12–13 and the pointer at 14 leads to 16; there, label "b" is
    // followed by a pointer back to 12, closing a loop.
    pair.Header(3, 0x8180, 0, 1, 0, 0).Labels("a").Pointer(16).Labels("b").Pointer(12).Fixed(1, "1234");
    CDnsPacket beyond;
    beyond.Header(3, 0x8180, 0, 1, 0, 0).Pointer(4000).Fixed(1, "1234");
    // A name of five 60-character labels: over 255 characters.
    CDnsPacket longName;
    longName.Header(3, 0x8180, 0, 1, 0, 0);
    for (int i = 0; i < 5; ++i)
        longName.Labels(QByteArray(60, char('a' + i)));
    // The zero byte ends a name of 5 × 60 letters plus 4 dots, 304 characters.
    longName.U8(0).Fixed(1, "1234");
    // Every broken packet must leave the decoder incomplete and holding no answer record.
    for (const CDnsPacket* broken : {&self, &pair, &beyond, &longName}) {
        const CDnsMessage m = CDnsMessage::Decode(broken->Bytes());
        EXPECT_FALSE(m.complete);
        EXPECT_TRUE(m.answers.isEmpty());
    }
}

}  // namespace
