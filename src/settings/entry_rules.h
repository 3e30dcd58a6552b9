// What the server accepts as a domain name, a mail host, an IP filter entry or an address
// pattern when one is added or changed (the console, the setup wizard and larkspanctl all check
// through these). Each check gives an empty text when the value is accepted, or the reason to
// show. Entries stored before these rules existed still load and take part as they always did.
//
// Thread use: pure functions.
#pragma once

#include <QString>

// Labels of letters, digits and hyphens, 1 to 63 characters each, separated by dots, 253
// characters in all; a single label ("office") is a name too. `what` names the value in the
// reason ("domain name", "host name").
QString CheckDomainName(const QString& name, const QString& what = QStringLiteral("domain name"));

// A server as the relay takes it: a host name or IPv4 address (checked as CheckFilterAddress
// does), optionally followed by ":" and a port from 1 to 65535. `what` names the value in the reason ("mail server", "DNS server").
QString CheckHostAndPort(const QString& text, const QString& what = QStringLiteral("mail server"));

// One IPv4 address of an IP filter entry: four parts separated by dots, each a number from 0
// to 255 written without leading zeros, or (with `wildcard`) "*".
QString CheckFilterAddress(const QString& address, bool wildcard);

// An IP filter entry: a description without the separators "|", "," and ";" (each of them
// moves the split of the stored entry), a start address, and an end that is empty or equal to
// the start for a single address or pattern, or otherwise a range end not before the start.
// "*" is allowed only in entries without a range.
QString CheckIpFilterEntry(const QString& description, const QString& start, const QString& end);

// An address pattern of the blocked senders or the forward rules: not empty, without white
// space or control characters (no address the server reads contains them).
QString CheckAddressPattern(const QString& pattern);

// True when `text` holds a line break or another control character.
bool HasControlCharacter(const QString& text);
