// SPF macros (RFC 7208 7): the %{...} expansion of target domains and of explanation texts, and
// the syntax checks of both. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <functional>

struct SSpfMacroValues
{
    QByteArray sender;      // s: local-part@domain ("postmaster@HELO" for an empty MAIL FROM)
    QByteArray localPart;   // l
    QByteArray senderDomain;  // o
    QByteArray domain;      // d: the domain whose record is being evaluated
    QHostAddress ip;        // i, c, v (an IPv4-mapped address counts as IPv4)
    QByteArray helo;        // h
    QByteArray receiver;    // r (explanations only)
    qint64 timestamp = 0;   // t (explanations only), seconds since 1970
    // p: the validated host name of the client; asked only when a macro uses it (it costs DNS
    // lookups), so it is a function.
    std::function<QByteArray()> validatedName;
};

enum class ESpfMacroUse {
    TargetDomain,   // a mechanism's or modifier's target: c, r and t are errors, no spaces
    Explanation,  // an exp TXT: every letter, spaces kept
};

// Expands `text`; false for a syntax error (a '%' not followed by '{', '%', '_' or '-', an
// unknown letter, a letter not allowed in `use`, a bad transformer).
bool ExpandSpfMacros(const QByteArray& text, ESpfMacroUse use, const SSpfMacroValues& values,
                     QByteArray* expanded);

// The syntax of a target domain (RFC 7208 7.1): a valid macro-string that ends either with a
// macro or with "." and a top label (not all digits), with an optional final dot.
bool IsSpfTargetDomain(const QByteArray& text);

// A domain name for the DNS after expansion: without a final dot, and shortened from the left,
// label by label, to at most 253 characters (RFC 7208 5).
QByteArray SpfTargetName(QByteArray expanded);

// The client's address as the "i" macro writes it: dotted IPv4, or IPv6 as 32 dotted nibbles.
QByteArray SpfDottedAddress(const QHostAddress& ip);
