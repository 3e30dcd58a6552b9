// List blobs: the byte image in which every persisted list is stored as one binary value.
// The layout is the framework archive format the stored profiles already hold: little-endian
// counts and length-prefixed texts. Used on the main thread; the classes hold no shared state.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// Appends archive primitives to a growing byte buffer.
class CArchiveWriter
{
public:
    explicit CArchiveWriter(qsizetype initialCapacity = 0);

    // Count: below 0xFFFF a 16-bit value; otherwise 0xFFFF and the 32-bit count.
    void WriteCount(quint32 count);
    // Text: length below 255 one byte; below 0xFFFE 0xFF and 16 bits; otherwise 0xFF, 0xFFFF
    // and 32 bits; then the bytes, no terminator.
    void WriteText(const QByteArray& text);
    void WriteText(const QString& text);   // UTF-8 bytes of the text
    void WriteRaw(const QByteArray& bytes);
    void WriteUInt32(quint32 value);

    const QByteArray& Data() const { return m_data; }

private:
    QByteArray m_data;
};

// Reads archive primitives from a byte image. Every read fails (returns false) instead of
// reading past the end; after a failure the reader stays failed.
class CArchiveReader
{
public:
    explicit CArchiveReader(const QByteArray& image);

    bool ReadCount(quint32* count);
    bool ReadText(QByteArray* text);
    bool ReadText(QString* text);          // UTF-8
    bool ReadRaw(qsizetype size, QByteArray* bytes);
    bool ReadUInt32(quint32* value);

    bool AtEnd() const { return m_pos >= m_image.size(); }
    bool Failed() const { return m_failed; }

private:
    bool Take(qsizetype size, const char** bytes);

    QByteArray m_image;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

// Array of texts: a count, then every element as a text, in order.
QByteArray EncodeStringArray(const QStringList& array);
// False when the image cannot be decoded whole; `array` is left unchanged then.
bool DecodeStringArray(const QByteArray& image, QStringList* array);
