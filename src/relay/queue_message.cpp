#include "relay/queue_message.h"

#include <QFile>

namespace {
bool StartsWithKey(const QByteArray& line, const char* key, qsizetype keyLength)
{
    return line.size() >= keyLength && qstrnicmp(line.constData(), key, keyLength) == 0;
}
} // namespace

bool ReadQueueMessage(const QString& path, SQueueMessage* message)
{
    static constexpr char kSender[] = "x-sender:";
    static constexpr char kReceiver[] = "x-receiver:";
    message->sender.clear();
    message->data.clear();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    message->data.reserve(content.size() + 8);

    bool inEnvelope = true;
    qsizetype start = 0;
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
            if (StartsWithKey(line, kSender, qsizetype(sizeof kSender - 1))) {
                message->sender = QString::fromLatin1(line.mid(sizeof kSender - 1).trimmed());
                continue;
            }
            if (StartsWithKey(line, kReceiver, qsizetype(sizeof kReceiver - 1)))
                continue;
            inEnvelope = false;
        }
        message->data += line;
        message->data += "\r\n";
    }
    message->data += "\r\n.";
    return true;
}
