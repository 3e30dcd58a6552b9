// Reading the parts of a mail address as it appears in an envelope or a command: an optional
// display name, the address in angle brackets, the user part before the first "@" and the
// domain after it; and the test whether a domain is one of the server's own.
//
// Addresses are the client's bytes, taken as they came (the SMTP session records them so, and
// the spool file keeps them). The byte forms are the rules; the text forms apply the same rules
// to the UTF-8 bytes of a text, for callers that hold addresses as text. White space means the
// white space of IsTrimmedSpace (mail_format.h); letter case is ASCII letter case.
//
// Thread use: pure functions; callable from any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The address inside the first "<" and the following ">" (either may be missing; without "<"
// the whole text), white space removed at both ends.
QByteArray BareAddress(const QByteArray& text);

// The user part: the bare address before its first "@" (all of it when there is none), white
// space removed at both ends.
QByteArray GetAddressUser(const QByteArray& address);
QString GetAddressUser(const QString& address);

// The domain part: the bare address after its first "@" (all of it when there is none), white
// space removed at both ends.
QByteArray GetAddressDomain(const QByteArray& address);
QString GetAddressDomain(const QString& address);

// True when `domain` equals an entry of `localDomains` (compared as its UTF-8 bytes), whole
// text, without regard to ASCII letter case; no wildcards.
bool IsLocalDomain(const QByteArray& domain, const QStringList& localDomains);
bool IsLocalDomain(const QString& domain, const QStringList& localDomains);
