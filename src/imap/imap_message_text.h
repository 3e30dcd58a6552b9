// The text of a message as an IMAP client is served it, which is what a POP3 client ends up
// with: the "Return-Path:" line and the file's text after the envelope, with the SMTP
// dot-stuffing undone (served_message.h, StreamClientText). RFC822.SIZE is its length. Windows
// of it (a section, a partial fetch) are read from the file in pieces, never whole.
//
// Thread use: one object per fetched message, on an IMAP session thread.
#pragma once

#include "accounts/message_text.h"
#include "accounts/served_message.h"

#include <QByteArray>
#include <QList>

class CImapMessageText
{
public:
    // The header is read up to this; a longer header counts as cut here.
    static constexpr qsizetype kMaxHeader = 1024 * 1024;

    CImapMessageText() = default;
    ~CImapMessageText();
    CImapMessageText(const CImapMessageText&) = delete;
    CImapMessageText& operator=(const CImapMessageText&) = delete;

    // Opens the message file. `size` is the client text's length as the mailbox index keeps
    // it; -1 has it counted here (a read of the whole file). False when the file is gone, is
    // no regular file or cannot be read.
    bool Open(const QString& path, qint64 size = -1);
    // The open file and where its served text starts (for the MIME reader).
    int Fd() const { return m_fd; }
    qint64 FileSize() const { return m_fileSize; }
    const SServedMessage& Served() const { return m_served; }
    // The octets of the served text.
    qint64 Size() const { return m_size; }
    // The header with the blank line after it (the whole text when it has no body).
    const QByteArray& Header() const { return m_header; }
    // Gives the octets [offset, offset + length) of the served text to `sink` in order (fewer
    // at the end), reading through `piece` (kTextPiece bytes).
    TextResult Stream(qint64 offset, qint64 length, const TextSink& sink, char* piece);
    // The same window in memory.
    bool Read(qint64 offset, qint64 length, QByteArray* text, char* piece);
    // Where the file's byte at `fileOffset` (after the envelope) stands in the client text: the
    // stuffed dots before it are not served.
    qint64 ClientOffset(qint64 fileOffset, char* piece) const;
    // The octets the file's bytes [from, to) give in the client text.
    qint64 ClientLength(qint64 from, qint64 to, char* piece) const;

private:
    int m_fd = -1;
    qint64 m_fileSize = 0;
    SServedMessage m_served;
    qint64 m_size = 0;
    QByteArray m_header;
};

// The fields of a header (RFC 5322 section 2.2: a line and the folded lines after it) whose
// names are among `names` (upper case), or with `exclude` those that are not, then the blank
// line (RFC 3501 section 6.4.5, HEADER.FIELDS).
QByteArray HeaderFields(const QByteArray& header, const QList<QByteArray>& names, bool exclude);
// The unfolded value of the first field named `name` (any case) in a header; null when the
// header has none.
QByteArray HeaderValue(const QByteArray& header, QByteArrayView name);
