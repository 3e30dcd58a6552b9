/*
 * Each check walks the text with plain character tests and returns the first reason it meets, or
 * an empty string. Filter addresses rely on PartValue for each dotted part. CheckIpFilterEntry
 * orders a range with AddressValue. CheckHostAndPort picks between the address rules and
 * CheckDomainName by whether the host holds only digits and dots.
 */
#include "settings/entry_rules.h"

#include <QStringList>

#include <algorithm>

namespace {

// ASCII only, so letters outside ASCII are refused in domain names.
bool IsAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The value of an address part, or -1 when it is not a number from 0 to 255 in plain form.
int PartValue(const QString& part)
{
    // "0" passes but "00" or "07" does not, and "256" fails the final bound.
    if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
        return -1;
    int value = 0;
    for (QChar c : part) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= 255 ? value : -1;
}

quint32 AddressValue(const QString& address)
{
    quint32 value = 0;
    for (const QString& part : address.split(u'.'))
        value = value * 256 + quint32(PartValue(part));
    return value;
}

} // namespace

QString CheckDomainName(const QString& name, const QString& what)
{
    if (name.isEmpty())
        return QStringLiteral("The %1 cannot be empty.").arg(what);
    for (QChar c : name) {
        if (!IsAsciiLetterOrDigit(c) && c != u'-' && c != u'.')
            return QStringLiteral("The %1 '%2' may hold only letters, digits, hyphens and dots.")
                .arg(what, name);
    }
    if (name.size() > 253)
        return QStringLiteral("The %1 '%2' is longer than 253 characters.").arg(what, name);
    // Empty labels catch a leading, trailing or doubled dot, as in ".local" or "a..b".
    for (const QString& label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63)
            return QStringLiteral("Each part of the %1 '%2' between dots must have 1 to 63 "
                                  "characters.").arg(what, name);
    }
    return QString();
}

QString CheckHostAndPort(const QString& text, const QString& what)
{
    const QStringList parts = text.split(u':');
    if (parts.size() > 2)
        return QStringLiteral("The %1 '%2' may name one port after one ':'.").arg(what, text);
    if (parts.size() == 2) {
        bool ok = false;
        const int port = parts[1].toInt(&ok);
        // The port text must be plain digits as well as parse, so "host:" with nothing after the
        // colon is refused.
        const bool digits = !parts[1].isEmpty()
                            && std::all_of(parts[1].begin(), parts[1].end(),
                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!digits || !ok || port < 1 || port > 65535)
            return QStringLiteral("The port in '%1' must be a number from 1 to 65535.").arg(text);
    }
    // Digits and dots alone make no host name (no top-level domain is a number): it is meant
    // as an address, and must be one.
    const bool address = !parts[0].isEmpty()
                         && std::all_of(parts[0].begin(), parts[0].end(),
                                        [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
    // For example, "10.0.0" counts as an address and fails the four-part rule instead of passing
    // as a three-label name.
    if (address)
        return CheckFilterAddress(parts[0], false);
    return CheckDomainName(parts[0], what);
}

QString CheckFilterAddress(const QString& address, bool wildcard)
{
    const QStringList parts = address.split(u'.');
    // With wildcard, "10.1.*.*" passes; without it any "*" part fails. Three or five parts fail
    // whatever they hold.
    bool valid = parts.size() == 4;
    for (const QString& part : parts)
        valid = valid && (PartValue(part) >= 0 || (wildcard && part == u"*"));
    if (valid)
        return QString();
    return wildcard ? QStringLiteral("'%1' is not an IP address: it needs four parts separated "
                                     "by dots, each a number from 0 to 255 or *.").arg(address)
                    : QStringLiteral("'%1' is not an IP address: it needs four parts separated "
                                     "by dots, each a number from 0 to 255.").arg(address);
}

QString CheckIpFilterEntry(const QString& description, const QString& start, const QString& end)
{
    for (QChar separator : {u'|', u',', u';'}) {
        if (description.contains(separator))
            return QStringLiteral("The description cannot contain '|', ',' or ';'.");
    }
    if (HasControlCharacter(description))
        return QStringLiteral("The description cannot contain line breaks or other control "
                              "characters.");
    // An end equal to the start makes a single address, and "*" is allowed only then. The start of
    // a range is checked without wildcard, and a "*" there gets its own reason.
    const bool range = !end.isEmpty() && end != start;
    if (const QString reason = CheckFilterAddress(start, !range); !reason.isEmpty())
        return range && start.contains(u'*')
                   ? QStringLiteral("A range cannot use *: '%1' to '%2'.").arg(start, end)
                   : reason;
    if (!range)
        return QString();
    if (const QString reason = CheckFilterAddress(end, false); !reason.isEmpty())
        return reason;
    if (AddressValue(end) < AddressValue(start))
        return QStringLiteral("The end of the range '%1' comes before its start '%2'.")
            .arg(end, start);
    return QString();
}

QString CheckAddressPattern(const QString& pattern)
{
    if (pattern.isEmpty())
        return QStringLiteral("The address cannot be empty.");
    for (QChar c : pattern) {
        // isSpace also catches tabs and line breaks; the category test catches the remaining
        // control characters.
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("The address '%1' cannot contain spaces or control "
                                  "characters.").arg(pattern);
    }
    return QString();
}

bool HasControlCharacter(const QString& text)
{
    // The Other_Control category covers tab, line feed and carriage return as well as the other
    // control codes.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}
