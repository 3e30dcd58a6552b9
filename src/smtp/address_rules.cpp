#include "smtp/address_rules.h"

bool MatchWildcard(const QString& text, const QString& pattern, bool caseSensitive)
{
    const auto same = [caseSensitive](QChar a, QChar b) {
        return caseSensitive ? a == b : a.toUpper() == b.toUpper();
    };
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starPattern = -1;
    qsizetype starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == u'?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (starPattern >= 0) {
            // Let the last "*" take one more character and try the rest again.
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

QString BareAddress(const QString& text)
{
    const qsizetype open = text.indexOf(u'<');
    if (open < 0)
        return text.trimmed();
    QString inside = text.mid(open + 1);
    const qsizetype close = inside.indexOf(u'>');
    if (close >= 0)
        inside.truncate(close);
    return inside.trimmed();
}

bool IsBlockedSender(const QString& sender, const QStringList& blocked)
{
    const QString bare = BareAddress(sender);
    for (const QString& pattern : blocked) {
        if (MatchWildcard(bare, pattern, true))
            return true;
    }
    return false;
}

QString SubstituteWildcards(const QString& source, const QString& pattern)
{
    QString out;
    qsizetype p = 0;
    qsizetype s = 0;
    while (p < pattern.size()) {
        const QChar c = pattern[p];
        const bool wildcard = c == u'*' || c == u'?';
        if (s >= source.size() && wildcard)
            break;
        if (c == u'*') {
            out += source[s++];
            continue;
        }
        out += c == u'?' ? source[s] : c;
        ++p;
        ++s;
    }
    return out;
}

QString ApplyForwardRule(const QString& address, const QString& to)
{
    const qsizetype addressAt = address.indexOf(u'@');
    const qsizetype toAt = to.indexOf(u'@');
    if (addressAt < 0 || toAt < 0)
        return address;
    return SubstituteWildcards(address.left(addressAt), to.left(toAt)) + u'@'
        + SubstituteWildcards(address.mid(addressAt + 1), to.mid(toAt + 1));
}

QString LookupForwardRule(const QString& address, const QStringList& rules, bool* matched)
{
    for (const QString& rule : rules) {
        const QString from = rule.section(u'|', 0, 0);
        if (!MatchWildcard(address, from, true))
            continue;
        if (matched)
            *matched = true;
        return ApplyForwardRule(address, rule.section(u'|', 1, 1));
    }
    if (matched)
        *matched = false;
    return address;
}

QString FindForwardTarget(const QString& recipient, const QStringList& rules, bool* rewritten)
{
    bool matched = false;
    const QString target = LookupForwardRule(BareAddress(recipient), rules, &matched);
    if (rewritten)
        *rewritten = matched && !target.isEmpty();
    if (target.isEmpty())
        return recipient;
    return u'<' + target + u'>';
}

bool IsLocalDomain(const QString& domain, const QStringList& localDomains)
{
    for (const QString& local : localDomains) {
        if (local.compare(domain, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
