/*
 * Writes spool files durably, either from a body streamed to disk or from a buffer. CSpoolBody
 * owns a uniquely named file that the session appends to. Both WriteSpoolFile forms go through
 * WriteDurably, which writes the head, lets a callback write the trimmed message, flushes, renames
 * the file into place and flushes the folder. The streamed form copies the body through
 * CopyTrimmedTo, which finds the trimmed end with TrimmedFileLength, and then discards the body
 * whatever the outcome.
 */
#include "smtp/spool_writer.h"

#include "accounts/durable_file.h"
#include "accounts/mail_folders.h"
#include "accounts/mail_format.h"

#include <functional>

namespace {
// Size of each tail read, so that trimming a large body reads only its end.
constexpr qint64 kTailBlock = 4096;

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Length of the file's content once its end is trimmed, read block by block from the end; -1
// when a read fails.
qint64 TrimmedFileLength(QFile& file, qint64 size)
{
    qint64 end = size;
    // Once a byte that is not white space is met, only dots are trimmed; this state carries across
    // blocks.
    bool inDots = false;
    QByteArray block;
    while (end > 0) {
        // Blocks are read backwards from the end; the last one read may be shorter because it
        // starts at 0.
        const qint64 start = qMax<qint64>(0, end - kTailBlock);
        if (!file.seek(start))
            return -1;
        block = file.read(end - start);
        if (block.size() != end - start)
            return -1;
        for (qsizetype i = block.size() - 1; i >= 0; --i) {
            const char c = block[i];
            // Example: a file "x\r\n.\r\n" of size 6 trims LF and CR down to 4, then the dot down
            // to 3, and stops at the LF, returning 3 and keeping "x\r\n".
            if (!inDots && IsTrimmedSpace(c)) {
                --end;
                continue;
            }
            inDots = true;
            if (c != '.')
                return end;
            --end;
        }
    }
    return end;
}

// The unit shared by both forms of the writer: a temporary file with the head and the message,
// flushed, renamed into place, the folder flushed.
bool WriteDurably(const QString& mailFolder, const QString& messageId,
                  const SpoolEnvelope& envelope,
                  const std::function<bool(QFile&, QString*)>& writeMessage, QString* path,
                  QString* error)
{
    const QString drop = DropFolder(mailFolder);
    if (!CreateFolderDurably(drop, error))
        return false;
    // Both names come from the caller's message id; the ".eml" name appears only through the
    // rename below, after the content has been flushed.
    const QString temporary = drop + u'/' + messageId + QLatin1String(kSpoolTempSuffix);
    const QString final = drop + u'/' + messageId + QStringLiteral(".eml");

    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kMessageFileMode)) {
        SetError(error, QStringLiteral("cannot create %1: %2").arg(temporary, file.errorString()));
        return false;
    }
    const QByteArray head = BuildSpoolHead(envelope);
    bool ok = file.write(head) == head.size();
    if (!ok)
        SetError(error, QStringLiteral("cannot write %1: %2").arg(temporary, file.errorString()));
    // Short-circuits: after the first failure nothing more is written or synced, and error keeps
    // the first cause.
    ok = ok && writeMessage(file, error) && SyncFile(file, error);
    file.close();
    ok = ok && ReplaceFile(temporary, final, error);
    if (!ok) {
        // Any failure up to and including the rename deletes the temporary file.
        QFile::remove(temporary);
        return false;
    }
    // The name is in place; a failed folder flush leaves it at risk, so it is reported as a
    // failure and the file withdrawn, to be sent again by the client.
    if (!SyncFolder(drop, error)) {
        QFile::remove(final);
        return false;
    }
    if (path)
        *path = final;
    return true;
}
} // namespace

CSpoolBody::~CSpoolBody() { Discard(); }

bool CSpoolBody::Create(const QString& mailFolder, QString* error)
{
    // Deletes any earlier open body before a new name is chosen.
    Discard();
    const QString drop = DropFolder(mailFolder);
    if (!CreateFolderDurably(drop, error))
        return false;
    m_file.setFileName(drop + u'/' + CreateMessageId() + QLatin1String(kBodySuffix));
    // NewOnly refuses a file that already exists, so a clashing name fails instead of overwriting
    // another body.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::NewOnly, kMessageFileMode)) {
        SetError(error, QStringLiteral("cannot create %1: %2").arg(m_file.fileName(), m_file.errorString()));
        // Clears the name so that Path() reports nothing for a failed body.
        m_file.setFileName(QString());
        return false;
    }
    return true;
}

bool CSpoolBody::Append(const char* data, qsizetype size)
{
    if (Failed())
        return false;
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("message body was not created");
        return false;
    }
    // A short write also counts as a failure; m_error then makes Failed() true, and every later
    // append returns false at once.
    if (m_file.write(data, size) != size) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    // m_size counts only the bytes written, and it gives TrimmedFileLength its starting end.
    m_size += size;
    return true;
}

void CSpoolBody::Discard()
{
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
    m_file.setFileName(QString());
    m_size = 0;
    // Clearing m_error lets a later Create start without the old failure.
    m_error.clear();
}

bool CSpoolBody::CopyTrimmedTo(QFile& target, QString* error)
{
    if (Failed()) {
        SetError(error, m_error);
        return false;
    }
    // Flushing hands the buffered appends to the file before its tail is read back through the
    // same handle.
    if (!m_file.isOpen() || !m_file.flush()) {
        SetError(error, QStringLiteral("message body is not readable"));
        return false;
    }
    const qint64 length = TrimmedFileLength(m_file, m_size);
    if (length < 0 || !m_file.seek(0)) {
        SetError(error, QStringLiteral("cannot read %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return false;
    }
    // Copies from the start up to the trimmed length; the bytes beyond it are not copied.
    return CopyFileData(m_file, length, target, error);
}

bool WriteSpoolFile(const QString& mailFolder, const QString& messageId,
                    const SpoolEnvelope& envelope, CSpoolBody& body, QString* path,
                    QString* error)
{
    const bool ok = WriteDurably(
        mailFolder, messageId, envelope,
        [&body](QFile& file, QString* err) { return body.CopyTrimmedTo(file, err); }, path,
        error);
    // The body is discarded after the write in every case, which deletes the body file.
    body.Discard();
    return ok;
}

bool WriteSpoolFile(const QString& mailFolder, const QString& messageId,
                    const SpoolEnvelope& envelope, const QByteArray& message, QString* path,
                    QString* error)
{
    return WriteDurably(
        mailFolder, messageId, envelope,
        [&message](QFile& file, QString* err) {
            // Writes only the trimmed prefix of the buffer, the same bytes that the streamed form
            // copies.
            const qsizetype length = TrimmedMessageLength(message);
            if (file.write(message.constData(), length) == length)
                return true;
            SetError(err, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
            return false;
        },
        path, error);
}
