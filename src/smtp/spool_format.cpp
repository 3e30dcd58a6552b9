/*
 * Builds the text that goes before a message in a spool file and finds where the message text
 * ends. BuildSpoolHead writes the envelope lines through EnvelopeLine, which passes every field
 * through EnvelopeField. It then adds the checks' header fields and a trace line dated by
 * FormatMailDate. TrimmedMessageLength gives how much of the received text the writer keeps.
 */
#include "smtp/spool_format.h"

#include "accounts/mail_format.h"

#include <QUuid>

namespace {
QByteArray EnvelopeField(QByteArray field)
{
    // Works on the by-value copy; an empty field stays empty, so its line is just the key and one
    // blank.
    return field.replace('\r', ' ').replace('\n', ' ');
}

// An envelope line: the key, one blank, the field, CR LF.
QByteArray EnvelopeLine(const char* key, const QByteArray& field)
{
    return QByteArray(key) + ' ' + EnvelopeField(field) + "\r\n";
}
} // namespace

QString CreateMessageId()
{
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

QByteArray FormatMailDate(const QDateTime& utc)
{
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, hence the -1; the names stay English in
    // every locale.
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Converting first means a value that is not in UTC still prints the matching GMT time.
    const QDateTime t = utc.toUTC();
    const QDate d = t.date();
    const QTime h = t.time();
    return QString::asprintf("%s, %02d %s %d %02d:%02d:%02d GMT", kDays[d.dayOfWeek() - 1],
                             d.day(), kMonths[d.month() - 1], d.year(), h.hour(), h.minute(),
                             h.second())
        .toLatin1();
}

QByteArray BuildSpoolHead(const SpoolEnvelope& envelope)
{
    QByteArray head;
    head += EnvelopeLine(kEnvelopeSenderKey, envelope.sender);
    for (const QByteArray& recipient : envelope.recipients)
        head += EnvelopeLine(kEnvelopeReceiverKey, recipient);
    if (envelope.junk)
        head += EnvelopeLine(kEnvelopeFolderKey, kJunkFolderName);
    // The checks' own header fields stand above the trace line (RFC 8601 5).
    head += envelope.checkHeaders;
    // With no local domain configured, the placeholder domain is written in the trace line.
    const QByteArray domain = envelope.localDomains.isEmpty()
        ? QByteArray(kPlaceholderDomain)
        : envelope.localDomains.first().toUtf8();
    const QDateTime when = envelope.receivedUtc.isValid() ? envelope.receivedUtc
                                                          : QDateTime::currentDateTimeUtc();
    head += "Received: from " + EnvelopeField(envelope.heloName) + " (["
        + EnvelopeField(envelope.clientAddress.toUtf8()) + "]) by " + EnvelopeField(domain)
        + " with " + EnvelopeField(envelope.serverId.toUtf8()) + ";\r\n\t" + FormatMailDate(when)
        + "\r\n";
    return head;
}

qsizetype TrimmedMessageLength(const QByteArray& message)
{
    qsizetype end = message.size();
    // Example: "Hi\r\n.\r\n" (7 bytes) loses LF and CR down to 5, then the dot down to 4, keeping
    // "Hi\r\n". White space in front of the dots is not trimmed a second time.
    while (end > 0 && IsTrimmedSpace(message[end - 1]))
        --end;
    while (end > 0 && message[end - 1] == '.')
        --end;
    return end;
}
