/*
 * Expands and validates SPF macro-strings. Walk is the one parser: given values it builds the
 * expansion, and without them it only checks the syntax. ExpandSpfMacros and IsSpfTargetDomain
 * both go through it. Each %{...} is resolved by LetterValue, reshaped by Transformed and
 * URL-escaped when its letter is upper case. SpfTargetName fits an expanded name to DNS length,
 * and SpfDottedAddress gives the address form used by the i macro and by reverse lookups.
 */
#include "mailauth/spf_macro.h"

#include <QList>
#include <algorithm>

namespace {

bool IsIpv4(const QHostAddress& ip)
{
    return ip.protocol() == QAbstractSocket::IPv4Protocol;
}

// RFC 3986 unreserved characters stay; every other byte becomes %XX (RFC 7208 7.3).
QByteArray UrlEscaped(const QByteArray& value)
{
    // A space becomes %20 and "@" becomes %40; the hex is padded and raised, so byte 0x0a gives
    // %0A.
    QByteArray out;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        }
    }
    return out;
}

// The return value says whether the letter is allowed in this use, and value is set only when
// values is given; c, r and t pass only in explanations.
bool LetterValue(char letter, ESpfMacroUse use, const SSpfMacroValues* values, QByteArray* value)
{
    const bool exp = use == ESpfMacroUse::Explanation;
    switch (letter) {
    case 's': if (values) *value = values->sender; return true;
    case 'l': if (values) *value = values->localPart; return true;
    case 'o': if (values) *value = values->senderDomain; return true;
    case 'd': if (values) *value = values->domain; return true;
    case 'i': if (values) *value = SpfDottedAddress(values->ip); return true;
    case 'p':
        // Without a validatedName callback, p expands to "unknown".
        if (values) *value = values->validatedName ? values->validatedName() : "unknown";
        return true;
    case 'v': if (values) *value = IsIpv4(values->ip) ? "in-addr" : "ip6"; return true;
    case 'h': if (values) *value = values->helo; return true;
    case 'c':
        if (values) *value = values->ip.toString().toLatin1();
        return exp;
    case 'r':
        if (values) *value = values->receiver.isEmpty() ? "unknown" : values->receiver;
        return exp;
    case 't': if (values) *value = QByteArray::number(values->timestamp); return exp;
    default: return false;
    }
}

// Applies the transformers of one %{...}: split at the delimiters, reverse, keep the rightmost
// DIGIT parts, join with dots (RFC 7208 7.3).
QByteArray Transformed(const QByteArray& value, int keep, bool reverse, const QByteArray& delimiters)
{
    // Empty parts are kept, and the result always rejoins with dots: "a-b.c" with delimiters "-.",
    // reverse and keep 2 gives "b.a".
    QList<QByteArray> parts;
    QByteArray part;
    for (char c : value) {
        if (delimiters.contains(c)) {
            parts.append(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.append(part);
    if (reverse)
        std::reverse(parts.begin(), parts.end());
    // A keep of 0, or one not below the part count, keeps every part.
    if (keep > 0 && keep < parts.size())
        parts = parts.mid(parts.size() - keep);
    return parts.join('.');
}

// One walk over a macro-string: expands into `expanded` when `values` is set, else only checks.
// `endsWithMacro` tells whether the last thing read was a macro-expand.
bool Walk(const QByteArray& text, ESpfMacroUse use, const SSpfMacroValues* values,
          QByteArray* expanded, bool* endsWithMacro)
{
    const bool exp = use == ESpfMacroUse::Explanation;
    QByteArray out;
    bool lastMacro = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            // macro-literal = %x21-24 / %x26-7E; explanations also keep spaces.
            if (c < 0x21 || c > 0x7e) {
                // Only explanations may carry spaces; any other control or non-ASCII byte rejects
                // the string.
                if (!(exp && c == ' '))
                    return false;
            }
            out += static_cast<char>(c);
            lastMacro = false;
            continue;
        }
        if (i + 1 >= text.size())
            return false;
        const char next = text[++i];
        // Set for every % escape, %% and %_ included, since each one counts as a macro-expand for
        // the ending test.
        lastMacro = true;
        if (next == '%') { out += '%'; continue; }
        if (next == '_') { out += ' '; continue; }
        // %_ gives a space, and %- gives the literal text %20.
        if (next == '-') { out += "%20"; continue; }
        if (next != '{')
            return false;
        // The body runs to the first closing brace; braces do not nest.
        const qsizetype close = text.indexOf('}', i + 1);
        if (close < 0)
            return false;
        const QByteArray body = text.mid(i + 1, close - i - 1);
        i = close;
        if (body.isEmpty())
            return false;
        const char letter = body[0];
        const bool upper = letter >= 'A' && letter <= 'Z';
        QByteArray value;
        // An upper-case letter is looked up as its lower-case form and marks the result for URL
        // escaping.
        if (!LetterValue(upper ? letter - 'A' + 'a' : letter, use, values, &value))
            return false;
        qsizetype at = 1;
        int keep = 0;
        bool hasDigits = false;
        while (at < body.size() && body[at] >= '0' && body[at] <= '9') {
            // The cap at 1000 keeps a long digit run from overflowing; digits whose value is 0, as
            // in %{d0}, are refused.
            keep = std::min(keep * 10 + (body[at] - '0'), 1000);
            hasDigits = true;
            ++at;
        }
        if (hasDigits && keep == 0)
            return false;
        bool reverse = false;
        if (at < body.size() && (body[at] == 'r' || body[at] == 'R')) {
            reverse = true;
            ++at;
        }
        // What follows the letter, the digits and r must all come from the fixed delimiter set;
        // none means splitting on dots.
        QByteArray delimiters = body.mid(at);
        for (char d : delimiters) {
            if (!QByteArray(".-+,/_=").contains(d))
                return false;
        }
        if (delimiters.isEmpty())
            delimiters = ".";
        // Without values the walk only validates and builds nothing.
        if (values) {
            QByteArray part = Transformed(value, keep, reverse, delimiters);
            out += upper ? UrlEscaped(part) : part;
        }
    }
    if (expanded)
        *expanded = out;
    if (endsWithMacro)
        *endsWithMacro = lastMacro;
    return true;
}

bool IsTopLabel(const QByteArray& label)
{
    // toplabel = ( *alphanum ALPHA *alphanum ) / ( 1*alphanum "-" *( alphanum / "-" ) alphanum )
    if (label.isEmpty() || label.startsWith('-') || label.endsWith('-'))
        return false;
    // A label of digits alone is no top label, so "example.123" cannot end a target domain.
    bool letter = false;
    bool hyphen = false;
    for (char c : label) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            letter = true;
        else if (c == '-')
            hyphen = true;
        else if (!(c >= '0' && c <= '9'))
            return false;
    }
    return letter || hyphen;
}

}  // namespace

bool ExpandSpfMacros(const QByteArray& text, ESpfMacroUse use, const SSpfMacroValues& values,
                     QByteArray* expanded)
{
    return Walk(text, use, &values, expanded, nullptr);
}

bool IsSpfTargetDomain(const QByteArray& text)
{
    bool endsWithMacro = false;
    // Either the string ends in a macro, as "%{d}" does, or its last label is a top label; a name
    // without a dot fails.
    if (text.isEmpty() || !Walk(text, ESpfMacroUse::TargetDomain, nullptr, nullptr, &endsWithMacro))
        return false;
    if (endsWithMacro)
        return true;
    QByteArray name = text;
    if (name.endsWith('.'))
        name.chop(1);
    const qsizetype dot = name.lastIndexOf('.');
    return dot >= 0 && IsTopLabel(name.mid(dot + 1));
}

QByteArray SpfTargetName(QByteArray expanded)
{
    if (expanded.endsWith('.'))
        expanded.chop(1);
    // Leftmost labels are dropped until the name fits in 253 characters; a name with no dot left
    // stays as it is.
    while (expanded.size() > 253) {
        const qsizetype dot = expanded.indexOf('.');
        if (dot < 0)
            break;
        expanded = expanded.mid(dot + 1);
    }
    return expanded;
}

QByteArray SpfDottedAddress(const QHostAddress& ip)
{
    if (IsIpv4(ip))
        return ip.toString().toLatin1();
    // IPv6 is written as 32 hex nibbles, high nibble first, joined by dots, so 2001:db8:: starts
    // "2.0.0.1.0.d.b.8".
    const Q_IPV6ADDR bytes = ip.toIPv6Address();
    QByteArray out;
    for (int i = 0; i < 16; ++i) {
        if (i)
            out += '.';
        out += QByteArray::number(bytes[i] >> 4, 16);
        out += '.';
        out += QByteArray::number(bytes[i] & 0x0f, 16);
    }
    return out;
}
