/*
 * Checks the byte layout that CArchiveWriter produces and CArchiveReader reads back, the
 * string-array image built on them, and the letter form that holds binary data in text settings.
 * Lengths and counts are little-endian, with escape markers for large values. A reader that meets
 * short data becomes failed and refuses later reads. DecodeStringArray changes its output only
 * when the whole image decodes.
 */
#include "base/list_archive.h"
#include "base/settings_store.h"

#include <gtest/gtest.h>

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

TEST(BinaryLetters, LowNibbleFirstAndOddTailIgnored)
{
    // Each byte becomes two letters: 'A' plus its low nibble, then 'A' plus its high nibble. So
    // 0x41 gives 'B' then 'E', and 0xFF gives 'P' twice.
    EXPECT_EQ(EncodeBinaryLetters(Bytes({0x00, 0x41, 0xFF})), QStringLiteral("AABEPP"));
    EXPECT_EQ(DecodeBinaryLetters(QStringLiteral("AABEPP")), Bytes({0x00, 0x41, 0xFF}));
    // A trailing letter with no partner is dropped, so five letters decode to two bytes.
    EXPECT_EQ(DecodeBinaryLetters(QStringLiteral("AABEP")), Bytes({0x00, 0x41}));
    EXPECT_TRUE(DecodeBinaryLetters(QString()).isEmpty());

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    EXPECT_EQ(DecodeBinaryLetters(EncodeBinaryLetters(all)), all);
}

TEST(ListArchive, TextLengthPrefixes)
{
    struct Case
    {
        int length;
        QByteArray prefix;
    };
    // Lengths up to 254 take one byte. 0xFF followed by a 16-bit length covers 255 to 0xFFFD.
    // 0xFF, then 0xFFFF, then a 32-bit length covers larger values. All of these are
    // little-endian.
    const Case cases[] = {
        {0, Bytes({0x00})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
        {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        const QByteArray text(c.length, 'x');
        CArchiveWriter writer;
        writer.WriteText(text);
        EXPECT_EQ(writer.Data(), c.prefix + text) << "length " << c.length;

        CArchiveReader reader(writer.Data());
        QByteArray back;
        ASSERT_TRUE(reader.ReadText(&back)) << "length " << c.length;
        EXPECT_EQ(back, text);
        EXPECT_TRUE(reader.AtEnd());
    }
}

TEST(ListArchive, CountEscapeAndLittleEndian)
{
    CArchiveWriter writer;
    writer.WriteCount(0x1234);
    writer.WriteCount(0xFFFE);
    writer.WriteCount(0xFFFF);
    writer.WriteCount(0x12345678);
    writer.WriteUInt32(0xA1B2C3D4);
    // A count is 16 bits unless it is 0xFFFF or more, in which case 0xFFFF comes before a 32-bit
    // value. So 0xFFFE takes two bytes, while 0xFFFF takes six: FF FF, then FF FF 00 00.
    EXPECT_EQ(writer.Data(),
              Bytes({0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF,
                     0x78, 0x56, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}));

    CArchiveReader reader(writer.Data());
    quint32 values[5] = {};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(reader.ReadCount(&values[i]));
    ASSERT_TRUE(reader.ReadUInt32(&values[4]));
    EXPECT_EQ(values[0], 0x1234u);
    EXPECT_EQ(values[1], 0xFFFEu);
    EXPECT_EQ(values[2], 0xFFFFu);
    EXPECT_EQ(values[3], 0x12345678u);
    EXPECT_EQ(values[4], 0xA1B2C3D4u);
    EXPECT_TRUE(reader.AtEnd());
}

TEST(ListArchive, StringArrayImage)
{
    const QStringList list{QStringLiteral("example.com"), QString(), QStringLiteral("a|b")};
    const QByteArray image = EncodeStringArray(list);
    // The image is a 16-bit count followed by each text with its length prefix. An empty text is
    // just a zero length byte.
    EXPECT_EQ(image, Bytes({0x03, 0x00}) + Bytes({11}) + "example.com" + Bytes({0}) +
                         Bytes({3}) + "a|b");

    QStringList back{QStringLiteral("old")};
    ASSERT_TRUE(DecodeStringArray(image, &back));
    EXPECT_EQ(back, list);
    ASSERT_TRUE(DecodeStringArray(EncodeStringArray({}), &back));
    EXPECT_TRUE(back.isEmpty());
}

TEST(ListArchive, DamagedImageLeavesArrayUnchanged)
{
    const QByteArray image = EncodeStringArray({QStringLiteral("one"), QStringLiteral("two")});
    const QStringList before{QStringLiteral("kept")};
    // Every cut of the image, and a count far beyond its bytes.
    for (qsizetype size = 0; size < image.size(); ++size) {
        QStringList array = before;
        EXPECT_FALSE(DecodeStringArray(image.left(size), &array)) << "cut at " << size;
        EXPECT_EQ(array, before);
    }
    QStringList array = before;
    // The 0xFFFF escape announces a count of 0x7FFFFFFF texts with a single byte left to back
    // them. Decoding must fail rather than keep reading.
    EXPECT_FALSE(DecodeStringArray(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}), &array));
    EXPECT_EQ(array, before);

    CArchiveReader reader(Bytes({0x05, 'a'}));
    QByteArray text;
    EXPECT_FALSE(reader.ReadText(&text));
    // The length asks for five bytes when only one is left, which marks the reader failed.
    EXPECT_TRUE(reader.Failed());
    quint32 count = 0;
    EXPECT_FALSE(reader.ReadCount(&count));   // stays failed
}

} // namespace
