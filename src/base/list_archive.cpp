/*
 * Encodes and decodes the archive primitives that list blobs are built from. CArchiveWriter
 * appends counts, texts and 32-bit words to one growing buffer. CArchiveReader walks an image with
 * a position and a failure flag that stays set, and every read goes through Take so it cannot pass
 * the end. EncodeStringArray and DecodeStringArray use these to store a count followed by that
 * many texts.
 */
#include "base/list_archive.h"

namespace {

// Little-endian helpers: the stored images were written on x86 and must read the same anywhere.
void AppendLe(QByteArray* data, quint32 value, int bytes)
{
    // The lowest byte comes first: 300 written with two bytes gives 2C 01.
    for (int i = 0; i < bytes; ++i)
        data->append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

quint32 ReadLe(const char* bytes, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value |= quint32(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

} // namespace

CArchiveWriter::CArchiveWriter(qsizetype initialCapacity)
{
    if (initialCapacity > 0)
        m_data.reserve(initialCapacity);
}

void CArchiveWriter::WriteCount(quint32 count)
{
    // A count of exactly 0xFFFF also takes the long form, because that value is the escape. For
    // example, 70000 gives FF FF 70 11 01 00.
    if (count < 0xFFFF) {
        AppendLe(&m_data, count, 2);
    } else {
        AppendLe(&m_data, 0xFFFF, 2);
        AppendLe(&m_data, count, 4);
    }
}

void CArchiveWriter::WriteText(const QByteArray& text)
{
    const quint32 length = quint32(text.size());
    // Length 254 fits in one byte. 255 is the escape byte itself, so it is written as FF FF 00.
    // 300 gives FF 2C 01.
    if (length < 0xFF) {
        AppendLe(&m_data, length, 1);
    } else if (length < 0xFFFE) {
        AppendLe(&m_data, 0xFF, 1);
        AppendLe(&m_data, length, 2);
    } else {
        AppendLe(&m_data, 0xFF, 1);
        AppendLe(&m_data, 0xFFFF, 2);
        AppendLe(&m_data, length, 4);
    }
    m_data.append(text);
}

void CArchiveWriter::WriteText(const QString& text)
{
    WriteText(text.toUtf8());
}

void CArchiveWriter::WriteRaw(const QByteArray& bytes)
{
    m_data.append(bytes);
}

void CArchiveWriter::WriteUInt32(quint32 value)
{
    AppendLe(&m_data, value, 4);
}

CArchiveReader::CArchiveReader(const QByteArray& image) : m_image(image) {}

bool CArchiveReader::Take(qsizetype size, const char** bytes)
{
    // The size is compared with the bytes left, so m_pos + size cannot overflow. Once one read has
    // failed, every later read is refused.
    if (m_failed || size < 0 || size > m_image.size() - m_pos) {
        m_failed = true;
        return false;
    }
    *bytes = m_image.constData() + m_pos;
    m_pos += size;
    return true;
}

bool CArchiveReader::ReadCount(quint32* count)
{
    const char* bytes = nullptr;
    if (!Take(2, &bytes))
        return false;
    quint32 value = ReadLe(bytes, 2);
    // This mirrors WriteCount: only the escape value is followed by a 32-bit count.
    if (value == 0xFFFF) {
        if (!Take(4, &bytes))
            return false;
        value = ReadLe(bytes, 4);
    }
    *count = value;
    return true;
}

bool CArchiveReader::ReadText(QByteArray* text)
{
    const char* bytes = nullptr;
    if (!Take(1, &bytes))
        return false;
    quint32 length = ReadLe(bytes, 1);
    // Each escape level is read only when the one before it held its all-ones value, matching the
    // three forms that WriteText writes.
    if (length == 0xFF) {
        if (!Take(2, &bytes))
            return false;
        length = ReadLe(bytes, 2);
        if (length == 0xFFFF) {
            if (!Take(4, &bytes))
                return false;
            length = ReadLe(bytes, 4);
        }
    }
    // The length is checked against the bytes left before any copy is made, so a garbled length
    // fails here.
    if (!Take(qsizetype(length), &bytes))
        return false;
    *text = QByteArray(bytes, qsizetype(length));
    return true;
}

bool CArchiveReader::ReadText(QString* text)
{
    QByteArray bytes;
    if (!ReadText(&bytes))
        return false;
    *text = QString::fromUtf8(bytes);
    return true;
}

bool CArchiveReader::ReadRaw(qsizetype size, QByteArray* bytes)
{
    const char* data = nullptr;
    if (!Take(size, &data))
        return false;
    *bytes = QByteArray(data, size);
    return true;
}

bool CArchiveReader::ReadUInt32(quint32* value)
{
    const char* bytes = nullptr;
    if (!Take(4, &bytes))
        return false;
    *value = ReadLe(bytes, 4);
    return true;
}

QByteArray EncodeStringArray(const QStringList& array)
{
    CArchiveWriter writer;
    writer.WriteCount(quint32(array.size()));
    for (const QString& element : array)
        writer.WriteText(element);
    return writer.Data();
}

bool DecodeStringArray(const QByteArray& image, QStringList* array)
{
    CArchiveReader reader(image);
    quint32 count = 0;
    if (!reader.ReadCount(&count))
        return false;
    // Every element takes at least its one length byte, so a count beyond the bytes left is a
    // damaged image; checking first keeps a garbled count from sizing a huge array.
    if (count > quint32(image.size()))
        return false;
    QStringList decoded;
    decoded.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        QString element;
        if (!reader.ReadText(&element))
            return false;
        decoded.append(element);
    }
    *array = decoded;
    return true;
}
