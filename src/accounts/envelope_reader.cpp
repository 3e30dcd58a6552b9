#include "accounts/envelope_reader.h"

#include <QFile>

namespace {
// Longer than any envelope line the SMTP session can record (its input is bounded well below
// this); a longer line cannot be part of an envelope the writer made.
constexpr qint64 kMaxEnvelopeLine = 64 * 1024;
const QByteArray kSenderKey = "x-sender:";
const QByteArray kReceiverKey = "x-receiver:";
} // namespace

bool ReadReceivers(const QString& path, QStringList* receivers, bool* readFailed)
{
    if (readFailed)
        *readFailed = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool found = false;
    while (true) {
        QByteArray line = file.readLine(kMaxEnvelopeLine);
        if (line.isEmpty())
            break;                              // end of the file or a failed read
        if (!line.endsWith('\n') && !file.atEnd())
            break;                              // over-long: not an envelope line
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const QByteArray lower = line.toLower();
        if (lower.startsWith(kReceiverKey)) {
            receivers->append(QString::fromUtf8(lower.mid(kReceiverKey.size())).trimmed());
            found = true;
        } else if (!lower.startsWith(kSenderKey)) {
            break;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        if (readFailed)
            *readFailed = true;
        return false;
    }
    return found;
}
