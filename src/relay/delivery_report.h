// Delivery status notifications (RFC 3464) that the relay sends to the sender of a message it
// could not deliver, or not yet: a multipart/report (RFC 6522) with a readable part, a
// message/delivery-status part and the headers of the original message. A report is written
// into the drop folder as a spool file with an empty envelope sender ("x-sender: <>"), so that
// local delivery takes it like any message: into a local mailbox, or into the queue when the
// sender is remote. A report is never sent about a message whose sender is empty, so reports
// cannot bounce back and forth.
//
// Thread use: pure functions and file writes; the relay thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

enum class EReportAction { Failed, Delayed };

struct SReportRecipient
{
    QString address;     // the recipient as the envelope names it
    QString status;      // RFC 3463 status code, "5.1.1", "4.4.7", ...
    QString remoteMta;   // the mail host whose reply this is; empty when no host answered
    QString diagnostic;  // that host's reply; empty when no host answered
    QString reason;      // what went wrong, in words, when no host answered
};

struct SDeliveryReport
{
    EReportAction action = EReportAction::Failed;
    QString reportingMta;        // "HostName"
    QString sender;              // the original envelope sender, to whom the report goes
    QDateTime arrival;           // when the message entered the queue
    QDateTime retryUntil;        // Delayed: when the relay gives up
    int expiredAfterHours = 0;   // Failed because the queue lifetime of this many hours ended
    QList<SReportRecipient> recipients;
    QByteArray originalHeaders;  // the original message's header lines, each ending in CR LF
};

// The bare address of an envelope address ("<a@b>" gives "a@b"); empty for the null sender.
QString EnvelopeAddress(const QString& text);

// The status code a reply gives: its enhanced status code (RFC 3463, "550 5.1.1 ...") when it
// has one of its own class, else "4.0.0" or "5.0.0" by the reply's first digit; `fallback`
// when the text is no reply.
QString StatusFromReply(const QString& reply, const QString& fallback);

// The message's header: the lines of `data` up to its first empty line.
QByteArray HeaderOfMessage(const QByteArray& data);

// The report as a message (header and body, CR LF lines), dated `now`, with `messageId` in its
// Message-ID and its MIME boundary.
QByteArray BuildDeliveryReport(const SDeliveryReport& report, const QDateTime& now,
                               const QString& messageId);

// Writes the report into the drop folder under a new message id as "<id>.eml", durably (a
// temporary name, flushed, renamed, the folder flushed), with "x-sender: <>" and the sender
// as its one recipient. `path` gets the file's full path. False with `error` when no ".eml"
// file was left.
bool WriteDeliveryReport(const QString& mailFolder, const SDeliveryReport& report,
                         const QDateTime& now, QString* path, QString* error);
