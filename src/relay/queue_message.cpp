/*
 * Turns one queue file into what the relay sends, and rewrites a queue file's envelope.
 * ReadQueueMessage reads the whole file into memory and splits it into lines. It drops the leading
 * envelope lines, keeping the last sender value, and appends every later line with CR LF.
 * RewriteQueueEnvelope streams the file instead: it copies the envelope to a staging copy, leaving
 * out receiver lines whose `keep` entry is false, then copies the rest unchanged, syncs the copy
 * and renames it over the original. Both end the envelope at the first line EnvelopeKeyOf gives no
 * key.
 */
#include "relay/queue_message.h"

#include "accounts/durable_file.h"
#include "accounts/mail_format.h"

#include <QFile>

namespace {
// As the envelope reader: a longer line cannot be an envelope line the writer made.
constexpr qint64 kMaxEnvelopeLine = 64 * 1024;

// The envelope key of a line read with its line end.
EEnvelopeKey KeyOfLine(const QByteArray& line)
{
    QByteArrayView view(line);
    // Every trailing CR and LF is cut, so "x-receiver: a\r\n" is judged as "x-receiver: a".
    while (view.endsWith('\n') || view.endsWith('\r'))
        view.chop(1);
    return EnvelopeKeyOf(view);
}
} // namespace

bool ReadQueueMessage(const QString& path, SQueueMessage* message)
{
    message->sender.clear();
    message->data.clear();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    message->data.reserve(content.size() + 8);

    // Once cleared, this stays false, so a later line that looks like an envelope line goes into
    // the data.
    bool inEnvelope = true;
    qsizetype start = 0;
    // For "a\r\nb", the first pass finds LF at 2 and the CR before it, so the line is "a". The
    // second pass finds no LF, so the line is "b", and `next` reaches the size, which ends the
    // loop.
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        const qsizetype next = end < 0 ? content.size() : end + 1;
        if (end < 0)
            end = content.size();
        else if (end > start && content[end - 1] == '\r')
            --end;
        const QByteArray line = content.mid(start, end - start);
        start = next;

        if (inEnvelope) {
            QByteArrayView value;
            switch (EnvelopeKeyOf(line, &value)) {
            case EEnvelopeKey::Sender:
                message->sender = QString::fromLatin1(value.trimmed());
                continue;
            case EEnvelopeKey::Receiver:
            case EEnvelopeKey::Folder:
                continue;
            // No `continue` here: the line that ends the envelope falls through and is kept as the
            // message's first line.
            case EEnvelopeKey::None:
                inEnvelope = false;
                break;
            }
        }
        message->data += line;
        message->data += "\r\n";
    }
    // An empty file still succeeds, with data "\r\n." and an empty sender.
    message->data += "\r\n.";
    return true;
}

bool RewriteQueueEnvelope(const QString& path, const QString& stagingFolder,
                          const QList<bool>& keep, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, in.errorString()));
    // A path without '/' gives lastIndexOf -1, so the whole path is the name.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const QString staged = stagingFolder + u'/' + name + QStringLiteral(".rewrite");
    QFile out(staged);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, kMessageFileMode))
        return fail(QStringLiteral("cannot create %1: %2").arg(staged, out.errorString()));

    bool ok = true;
    qsizetype receiver = 0;
    QByteArray line;
    // The envelope: the lines at the head that begin with either key; the first other line is
    // the start of the message and is copied with the rest.
    for (;;) {
        line = in.readLine(kMaxEnvelopeLine);
        // A line cut at kMaxEnvelopeLine without its LF, short of the file's end, is not whole and
        // so ends the envelope.
        const bool whole = line.endsWith('\n') || in.atEnd();
        const EEnvelopeKey key = line.isEmpty() || !whole ? EEnvelopeKey::None : KeyOfLine(line);
        if (key == EEnvelopeKey::None)
            break;
        if (key == EEnvelopeKey::Receiver) {
            // Every receiver line is counted, also those beyond `keep`, which are dropped; the
            // count is checked against `keep` below.
            if (receiver >= keep.size() || !keep[receiver++])
                continue;
        }
        ok = ok && out.write(line) == line.size();
    }
    if (in.error() != QFileDevice::NoError || receiver != keep.size()) {
        out.close();
        QFile::remove(staged);
        return fail(in.error() != QFileDevice::NoError
                        ? QStringLiteral("cannot read %1: %2").arg(path, in.errorString())
                        : QStringLiteral("the envelope of %1 has changed").arg(path));
    }
    // The loop already read the first line after the envelope, so it is written here before the
    // remaining bytes, which are counted from the current position.
    ok = ok && out.write(line) == line.size();
    // `fail` only sets `error`; it is `ok` being false that stops the copy and the rename below.
    if (!ok)
        fail(QStringLiteral("cannot write %1: %2").arg(staged, out.errorString()));
    ok = ok && CopyFileData(in, in.size() - in.pos(), out, error) && SyncFile(out, error);
    out.close();
    if (!ok || !ReplaceFile(staged, path, error)) {
        QFile::remove(staged);
        return false;
    }
    return SyncFolder(path.left(path.lastIndexOf(u'/')), error);
}
