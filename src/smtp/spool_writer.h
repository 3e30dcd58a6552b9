// The drop writer: turns one accepted message into a spool file in the drop folder
// ("<mail folder>/drop/<message id>.eml"), durably, before the session may answer for it.
//
// Thread use: the SMTP session thread of the message. The writer touches only files it names
// itself (fresh random names), so sessions never share a file.
//
// Streaming contract with the SMTP session (a session's memory stays bounded, however large the
// message):
//  1. The session keeps the start of a message in memory (CIncomingMessage) and calls
//     CSpoolBody::Create only once the message outgrows that (64 KiB). Create makes the drop
//     folder (with its parents) and a new file there under a temporary name ending in ".part",
//     which local delivery never takes for a message. A failed Create is remembered: the
//     session reads on to the end of the data and then answers "451 Requested action aborted:
//     local error in processing" instead of 250.
//  2. The session appends, in order and unchanged, the bytes it kept in memory and then every
//     byte it receives in the data phase, from the first byte after the 354 reply up to AND
//     INCLUDING the terminating line: the body ends with the CR LF "." CR LF whose first CR LF
//     ends the last message line (a data phase made of the terminating line alone is just "."
//     CR LF). Lines the client dot-stuffed keep their extra "."; nothing is unstuffed. Bytes
//     that arrive after the terminator are the next commands and are not appended. An append
//     that fails is remembered: further appends are ignored and WriteSpoolFile then fails with
//     that error, so the session can keep reading to the terminator without checking every
//     append.
//  3. At the terminator the session calls CreateMessageId and WriteSpoolFile with the body.
//     The writer writes the head, then the body trimmed at its end (every trailing blank, TAB,
//     CR, LF, vertical tab or form feed, then every trailing "."; found by reading the tail
//     only), so the terminating "." CR LF goes and the CR LF of the last message line stays.
//     The file is written under "<id>.tmp", flushed to disk, renamed to "<id>.eml" and the
//     drop folder flushed (a drop folder the writer had to make has its entry, and those of
//     the parents it made, flushed when it is made). Only a true result lets the session
//     reply "250 OK: Queued as: <id>" and post the incoming-message event with the returned
//     path.
//  4. The body belongs to the CSpoolBody object: WriteSpoolFile discards it (closes and deletes
//     the ".part" file) whether it succeeds or not; RSET, a new MAIL or the end of the session
//     discard it through Discard() or the destructor.
// The in-memory overload takes the same bytes as one buffer and writes the identical file.
#pragma once

#include "smtp/spool_format.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// The message text of one transaction, kept in a file in the drop folder while it arrives.
class CSpoolBody
{
public:
    CSpoolBody() = default;
    ~CSpoolBody();
    CSpoolBody(const CSpoolBody&) = delete;
    CSpoolBody& operator=(const CSpoolBody&) = delete;

    // Creates the drop folder under `mailFolder` and a new, empty body file in it. Discards a
    // body this object held before. False (with `error`) when either cannot be made.
    bool Create(const QString& mailFolder, QString* error);

    // Appends received bytes. False when this or an earlier append failed (see ErrorText).
    bool Append(const char* data, qsizetype size);
    bool Append(const QByteArray& data) { return Append(data.constData(), data.size()); }

    bool IsOpen() const { return m_file.isOpen(); }
    bool Failed() const { return !m_error.isEmpty(); }
    const QString& ErrorText() const { return m_error; }
    qint64 Size() const { return m_size; }
    QString Path() const { return m_file.fileName(); }
    // Hands what was appended to the file, so that it can be read back by name.
    bool Flush() { return m_file.isOpen() && m_file.flush(); }

    // Closes and deletes the body file; the object may be created again.
    void Discard();

    // Appends the body, its end trimmed, to `target`, reading the tail to find the end and
    // copying in pieces of bounded size. Used by WriteSpoolFile.
    bool CopyTrimmedTo(QFile& target, QString* error);

private:
    QFile m_file;
    qint64 m_size = 0;
    QString m_error;
};

// Writes "<drop folder>/<messageId>.eml" (`messageId` from CreateMessageId) from the envelope
// and the streamed body; `body` is discarded either way. True when the file is complete, on
// disk and under its final name; `path` then holds its full path. False with `error`
// otherwise: no ".eml" file was left.
bool WriteSpoolFile(const QString& mailFolder, const QString& messageId,
                    const SpoolEnvelope& envelope, CSpoolBody& body, QString* path,
                    QString* error);

// The same for a message held in memory: `message` holds the bytes the body file would hold.
bool WriteSpoolFile(const QString& mailFolder, const QString& messageId,
                    const SpoolEnvelope& envelope, const QByteArray& message, QString* path,
                    QString* error);
