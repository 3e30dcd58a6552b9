#include "accounts/envelope_reader.h"

#include "accounts/mail_format.h"

#include <QFile>

namespace {
// Longer than any envelope line the SMTP session can record (its input is bounded well below
// this); a longer line cannot be part of an envelope the writer made.
constexpr qint64 kMaxEnvelopeLine = 64 * 1024;
} // namespace

bool ReadReceivers(const QString& path, QStringList* receivers, bool* readFailed, bool* junk)
{
    if (readFailed)
        *readFailed = false;
    if (junk)
        *junk = false;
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
        QByteArrayView value;
        const EEnvelopeKey key = EnvelopeKeyOf(line, &value);
        if (key == EEnvelopeKey::Receiver) {
            receivers->append(QString::fromUtf8(value.toByteArray().toLower()).trimmed());
            found = true;
        } else if (key == EEnvelopeKey::Folder) {
            if (junk)
                *junk = value.trimmed().compare(QByteArrayView(kJunkFolderName), Qt::CaseInsensitive) == 0;
        } else if (key == EEnvelopeKey::None) {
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
