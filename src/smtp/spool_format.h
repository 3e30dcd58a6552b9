// The spool file format: the message id that names a spool file, the date of its trace line,
// the head the writer puts before the message, and how the end of the message text is trimmed.
//
// A spool file is, with CR LF after every line the writer makes:
//   x-sender: <sender>
//   x-receiver: <recipient>          one line per recipient, in RCPT order
//   x-folder: Junk                   only for mail the checks send to the Junk folders
//   <the checks' header fields>      Authentication-Results and X-Spam-*, for checked mail
//   Received: from <helo> ([<client address>]) by <first local domain> with <server id>;
//   <TAB><date>
//   <message text, its end trimmed>
// Readers rely on the envelope keys (mail_format.h) being lower case with one blank after the
// colon and on the envelope standing first, one entry per line.
//
// Thread use: pure functions; callable from any thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Written after "]) by " when no local domain is configured.
inline constexpr char kPlaceholderDomain[] = "localhost";

// What the session knows about a message apart from its text.
struct SpoolEnvelope
{
    QByteArray sender;             // as recorded after "FROM:", normally in angle brackets
    QList<QByteArray> recipients;  // as recorded, in RCPT order (forward rules applied)
    QByteArray heloName;           // argument of the last HELO or EHLO, as given
    QString clientAddress;         // the client's IPv4 address, dotted
    QStringList localDomains;      // the first one is named in the trace line
    QString serverId;              // "ServerID"
    QDateTime receivedUtc;         // time of the trace line; invalid means now
    // Set by the checks of incoming mail: whole header fields, each ending in CR LF
    // (Authentication-Results, X-Spam-*), written above the trace line; and whether the
    // recipients' Junk folders take the message ("x-folder: Junk" after the recipients).
    QByteArray checkHeaders;
    bool junk = false;
};

// A fresh random GUID as 32 capital hexadecimal digits; names the file and is the reply's id.
QString CreateMessageId();

// "Sun, 01 Mar 2026 07:04:05 GMT" for a UTC date and time.
QByteArray FormatMailDate(const QDateTime& utc);

// The envelope lines and the two-line trace line, each ending in CR LF. A CR or LF inside an
// envelope field is written as a blank, so that no field can start a line of its own.
QByteArray BuildSpoolHead(const SpoolEnvelope& envelope);

// Length of `message` once its end is trimmed: first every trailing white-space character
// (IsTrimmedSpace), then every trailing ".". On the data-phase text, which ends with CR LF "."
// CR LF, this removes the terminating line and keeps the CR LF of the last message line.
qsizetype TrimmedMessageLength(const QByteArray& message);
