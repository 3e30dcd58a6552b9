/*
 * Builds delivery status notifications as CR LF text and writes them into the drop folder.
 * BuildDeliveryReport assembles the header and three MIME parts from ReadablePart, StatusPart and
 * the stored original headers. FieldText flattens every value taken from the report, so none can
 * break a header line. WriteDeliveryReport puts the envelope lines first and uses one fresh id for
 * both the file name and the Message-ID.
 */
#include "relay/delivery_report.h"

#include "accounts/durable_file.h"
#include "accounts/mail_address.h"
#include "accounts/mail_folders.h"
#include "accounts/mail_format.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

namespace {
// Longest diagnostic text carried into a header field; a header line must stay below 998.
constexpr qsizetype kLongestDiagnostic = 900;

// "Sun, 01 Mar 2026 07:04:05 +0000" (RFC 5322, 3.3).
QByteArray MailDate(const QDateTime& time)
{
    // The C locale keeps English day and month names whatever the system locale is, and converting
    // to UTC first makes the fixed "+0000" true.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
        + " +0000";
}

// One line of a header field's value: line breaks and other control characters become blanks.
QByteArray FieldText(const QString& text, qsizetype limit = kLongestDiagnostic)
{
    // The limit counts characters before encoding. Control bytes are replaced after encoding, but
    // UTF-8 continuation bytes are all 0x80 or above, so multibyte characters come through whole.
    QByteArray out = text.left(limit).toUtf8();
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

QByteArray ReadablePart(const SDeliveryReport& report)
{
    QByteArray text = "This is the mail server at " + FieldText(report.reportingMta) + ".\r\n\r\n";
    // The wording takes one of three cases: a delay, a failure because the queue lifetime ended
    // (expiredAfterHours above zero), or any other failure.
    if (report.action == EReportAction::Delayed) {
        text += "Your message has not been delivered yet to the recipients below. The server\r\n"
                "keeps trying until " + MailDate(report.retryUntil) + "; you need not send it\r\n"
                "again.\r\n";
    } else if (report.expiredAfterHours > 0) {
        text += "Your message could not be delivered within " + QByteArray::number(report.expiredAfterHours)
              + " hours to the recipients\r\nbelow, and the server has given up.\r\n";
    } else {
        text += "Your message could not be delivered to the recipients below, and the server\r\n"
                "will not try again.\r\n";
    }
    for (const SReportRecipient& r : report.recipients) {
        text += "\r\n  <" + FieldText(EnvelopeAddress(r.address)) + ">\r\n    ";
        // A recipient for whom a host answered quotes that host's reply under its name; otherwise
        // the reason in words is shown.
        if (!r.diagnostic.isEmpty())
            text += FieldText(r.remoteMta) + " answered: " + FieldText(r.diagnostic) + "\r\n";
        else
            text += FieldText(r.reason) + "\r\n";
    }
    text += "\r\nThe header of your message follows in the last part of this report.\r\n";
    return text;
}

QByteArray StatusPart(const SDeliveryReport& report)
{
    QByteArray text = "Reporting-MTA: dns; " + FieldText(report.reportingMta) + "\r\n";
    if (report.arrival.isValid())
        text += "Arrival-Date: " + MailDate(report.arrival) + "\r\n";
    // Each recipient gets its own block of fields, set off from the one before it by an empty
    // line.
    for (const SReportRecipient& r : report.recipients) {
        text += "\r\nFinal-Recipient: rfc822; " + FieldText(EnvelopeAddress(r.address)) + "\r\n";
        text += report.action == EReportAction::Delayed ? "Action: delayed\r\n" : "Action: failed\r\n";
        text += "Status: " + FieldText(r.status) + "\r\n";
        if (!r.remoteMta.isEmpty())
            text += "Remote-MTA: dns; " + FieldText(r.remoteMta) + "\r\n";
        if (!r.diagnostic.isEmpty())
            text += "Diagnostic-Code: smtp; " + FieldText(r.diagnostic) + "\r\n";
        if (report.action == EReportAction::Delayed && report.retryUntil.isValid())
            text += "Will-Retry-Until: " + MailDate(report.retryUntil) + "\r\n";
    }
    return text;
}
} // namespace

QString EnvelopeAddress(const QString& text)
{
    return QString::fromUtf8(BareAddress(text.toUtf8()));
}

QString StatusFromReply(const QString& reply, const QString& fallback)
{
    // Group 1 is the reply's class digit, and groups 2 to 4 are an optional enhanced code after
    // blanks or hyphens that may not run on into more digits or dots. "550 5.1.1 unknown" gives
    // "5.1.1", "550 4.2.0 x" has a mismatched class and gives "5.0.0", and "250 ok" gives the
    // fallback.
    static const QRegularExpression kReply(
        QStringLiteral("^([245])\\d\\d(?:[ -]+([245])\\.(\\d{1,3})\\.(\\d{1,3})(?![\\d.]))?"));
    const QRegularExpressionMatch match = kReply.match(reply);
    if (!match.hasMatch())
        return fallback;
    const QString cls = match.captured(1);
    if (match.captured(2) == cls)
        return cls + u'.' + match.captured(3) + u'.' + match.captured(4);
    return cls == QLatin1String("2") ? fallback : cls + QStringLiteral(".0.0");
}

QByteArray HeaderOfMessage(const QByteArray& data)
{
    qsizetype end = 0;
    // Walks LF-ended lines and stops before the first line that is only CR LF or LF; with no empty
    // line, all of the data is returned. For "A: 1\r\n\r\nbody", end stops at 6 and the result is
    // "A: 1\r\n".
    while (end < data.size()) {
        const qsizetype next = data.indexOf('\n', end);
        const qsizetype lineEnd = next < 0 ? data.size() : next + 1;
        const QByteArray line = data.mid(end, lineEnd - end);
        if (line == "\r\n" || line == "\n")
            break;
        end = lineEnd;
    }
    return data.left(end);
}

QByteArray BuildDeliveryReport(const SDeliveryReport& report, const QDateTime& now,
                               const QString& messageId)
{
    const QByteArray host = FieldText(report.reportingMta);
    // The boundary joins the message id and the host, so each report gets a boundary of its own.
    const QByteArray boundary = messageId.toLatin1() + "/" + host;
    QByteArray text;
    text += "From: Mail Delivery System <MAILER-DAEMON@" + host + ">\r\n";
    text += "To: <" + FieldText(EnvelopeAddress(report.sender)) + ">\r\n";
    text += report.action == EReportAction::Delayed ? "Subject: Message delayed\r\n"
                                                    : "Subject: Message not delivered\r\n";
    text += "Date: " + MailDate(now) + "\r\n";
    text += "Message-ID: <" + messageId.toLatin1() + "@" + host + ">\r\n";
    // RFC 3834: no automatic answer to this one.
    text += "Auto-Submitted: auto-replied\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/report; report-type=delivery-status;\r\n"
            "\tboundary=\"" + boundary + "\"\r\n";
    text += "\r\nThis is a delivery status notification in MIME format.\r\n";

    text += "\r\n--" + boundary + "\r\n";
    text += "Content-Type: text/plain; charset=utf-8\r\n";
    text += "Content-Description: Notification\r\n\r\n";
    text += ReadablePart(report);

    text += "\r\n--" + boundary + "\r\n";
    text += "Content-Type: message/delivery-status\r\n";
    text += "Content-Description: Delivery report\r\n\r\n";
    text += StatusPart(report);

    text += "\r\n--" + boundary + "\r\n";
    text += "Content-Type: text/rfc822-headers\r\n";
    text += "Content-Description: Header of the original message\r\n\r\n";
    // Headers without a final LF are closed with CR LF, so the CR LF of the closing delimiter is
    // not taken into their last line.
    QByteArray headers = report.originalHeaders;
    if (!headers.isEmpty() && !headers.endsWith('\n'))
        headers += "\r\n";
    text += headers;
    text += "\r\n--" + boundary + "--\r\n";
    return text;
}

bool WriteDeliveryReport(const QString& mailFolder, const SDeliveryReport& report,
                         const QDateTime& now, QString* path, QString* error)
{
    const QString drop = DropFolder(mailFolder);
    if (!CreateFolderDurably(drop, error))
        return false;
    // Named as the drop writer names a received message: 32 capital hexadecimal digits.
    const QString id = QUuid::createUuid().toString(QUuid::Id128).toUpper();
    // The text is written first under the temporary suffix and gets the ".eml" name only through
    // WriteFileDurably's rename.
    const QString temporary = drop + u'/' + id + QLatin1String(kSpoolTempSuffix);
    const QString final = drop + u'/' + id + QStringLiteral(".eml");

    // The empty envelope sender marks this message as a report, and its only receiver is the
    // original sender.
    QByteArray text = QByteArray(kEnvelopeSenderKey) + " <>\r\n";
    text += QByteArray(kEnvelopeReceiverKey) + " <" + FieldText(EnvelopeAddress(report.sender)) + ">\r\n";
    text += BuildDeliveryReport(report, now, id);

    if (!WriteFileDurably(temporary, final, text, error)) {
        // A report whose name may not survive a crash is withdrawn; the caller tries again.
        QFile::remove(final);
        return false;
    }
    if (path)
        *path = final;
    return true;
}
