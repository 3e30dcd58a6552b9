// The pieces of IMAP responses (RFC 3501 section 7 and the formal syntax of section 9): strings
// quoted or sent as literals, NIL, flag lists, dates. The session puts them together and sends
// them through its one reply path, untagged data before the tagged completion.
//
// Thread use: pure functions; called on IMAP session threads.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

// A string as a client reads it back byte for byte: quoted when that is possible (no CR, LF,
// zero byte or 8-bit byte, not too long), else a literal "{n}" CR LF and the bytes.
QByteArray ImapString(QByteArrayView text);
// A string, or NIL for a null QByteArray.
QByteArray ImapNString(const QByteArray& text);
// "(" the items separated by blanks ")".
QByteArray ImapList(const QList<QByteArray>& items);
// The INTERNALDATE form: "\"dd-Mon-yyyy hh:mm:ss +zzzz\"" (date-time, RFC 3501 section 9).
QByteArray ImapDateTime(const QDateTime& time);
// A literal header: "{n}" CR LF (the n octets follow).
QByteArray ImapLiteralHead(qint64 size);
