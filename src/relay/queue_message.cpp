#include "relay/queue_message.h"

#include "accounts/mail_format.h"

#include <QFile>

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
            QByteArrayView value;
            switch (EnvelopeKeyOf(line, &value)) {
            case EEnvelopeKey::Sender:
                message->sender = QString::fromLatin1(value.trimmed());
                continue;
            case EEnvelopeKey::Receiver:
                continue;
            case EEnvelopeKey::None:
                inEnvelope = false;
                break;
            }
        }
        message->data += line;
        message->data += "\r\n";
    }
    message->data += "\r\n.";
    return true;
}
