// The parts of the "What is my IP address?" check that need no network: whether an IPv4
// address can be reached from the Internet, and finding the address in the text of an IP-echo
// web page. The page comes from outside, so its text is read with no assumption about its form.
//
// Thread use: pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The value of a dotted address of exactly four parts, each a number from 0 to 255 written
// with one to three digits; nothing otherwise (a year, "1.2.3", "1.2.3.256", "0x7f.0.0.1").
std::optional<quint32> ParseDottedAddress(const QString& text);

// True when `text` is not an address of the public Internet: not a dotted address at all (the
// empty text among them), or inside one of the special-purpose ranges of RFC 6890 that are not
// globally reachable: 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24,
// 192.0.2/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24, 224/4 and 240/4.
bool IsNonInternetAddress(const QString& text);

// The first Internet address of `addresses` (dotted IPv4 texts, in the order given), or empty.
QString FirstInternetAddress(const QStringList& addresses);

// The address an IP-echo page shows: the first word of the page that begins with a dotted
// address. Words are separated by white space and by markup tags, so "<b>1.2.3.4</b>" holds the
// word "1.2.3.4"; square brackets around the address and a full stop after it are not part of
// it. Empty when no word begins with an address.
QString ExtractIpFromHtml(const QString& page);
