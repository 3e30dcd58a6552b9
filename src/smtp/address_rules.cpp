/*
 * Matches addresses against stored wildcard patterns and rewrites recipients by forward rules.
 * MatchWildcard serves two callers. IsBlockedSender folds the domain of both sender and pattern
 * before matching. LookupForwardRule tries "from|to" rules in order and hands the first match to
 * ApplyForwardRule, which splits at the first "@" and runs SubstituteWildcards on each side.
 * FindForwardTarget puts the result back in angle brackets.
 */
#include "smtp/address_rules.h"

#include "accounts/mail_address.h"

namespace {
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
} // namespace

QList<QByteArray> PatternBytes(const QStringList& patterns)
{
    QList<QByteArray> bytes;
    bytes.reserve(patterns.size());
    for (const QString& pattern : patterns)
        bytes.append(pattern.toUtf8());
    return bytes;
}

bool MatchWildcard(QByteArrayView text, QByteArrayView pattern, bool caseSensitive)
{
    const auto same = [caseSensitive](char a, char b) {
        return caseSensitive ? a == b : AsciiUpper(a) == AsciiUpper(b);
    };
    qsizetype t = 0;
    qsizetype p = 0;
    // starPattern is the index of the last "*" (-1 means none yet); starText is where that star's
    // run of text currently ends.
    qsizetype starPattern = -1;
    qsizetype starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (starPattern >= 0) {
            // Let the last "*" take one more byte and try the rest again.
            p = starPattern + 1;
            // Example: "abcd" against "a*d": "b" and then "c" fail against "d", each retry hands
            // one more byte to the star, and "d" meets "d" at text index 3.
            t = ++starText;
        } else {
            return false;
        }
    }
    // Once the text is used up, only stars may remain: "ab" against "ab**" is true, against "ab?"
    // false.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {
// The domain part (after the last "@") in lower case and without a final dot: domain names
// do not depend on letter case (RFC 5321 section 2.4), and "spam.test." names "spam.test".
// The local part stays as it is.
QByteArray FoldDomain(QByteArray address)
{
    const qsizetype at = address.lastIndexOf('@');
    if (at < 0)
        return address;
    QByteArray domain = address.mid(at + 1).toLower();
    if (domain.endsWith('.'))
        domain.chop(1);
    return address.left(at + 1) + domain;
}
} // namespace

bool IsBlockedSender(const QByteArray& sender, const QList<QByteArray>& blocked)
{
    const QByteArray bare = FoldDomain(BareAddress(sender));
    for (const QByteArray& pattern : blocked) {
        if (MatchWildcard(bare, FoldDomain(pattern), true))
            return true;
    }
    return false;
}

QByteArray SubstituteWildcards(QByteArrayView source, QByteArrayView pattern)
{
    QByteArray out;
    qsizetype p = 0;
    qsizetype s = 0;
    while (p < pattern.size()) {
        const char c = pattern[p];
        const bool wildcard = c == '*' || c == '?';
        if (s >= source.size() && wildcard)
            break;
        if (c == '*') {
            // p stays on the "*", so the rest of source is copied one byte per pass until the
            // break above; pattern bytes after the "*" are dropped.
            out += source[s++];
            continue;
        }
        out += c == '?' ? source[s] : c;
        ++p;
        ++s;
    }
    return out;
}

QByteArray ApplyForwardRule(const QByteArray& address, const QByteArray& to)
{
    const qsizetype addressAt = address.indexOf('@');
    const qsizetype toAt = to.indexOf('@');
    if (addressAt < 0 || toAt < 0)
        return address;
    const QByteArrayView a(address);
    const QByteArrayView t(to);
    return SubstituteWildcards(a.first(addressAt), t.first(toAt)) + '@'
        + SubstituteWildcards(a.sliced(addressAt + 1), t.sliced(toAt + 1));
}

QByteArray LookupForwardRule(const QByteArray& address, const QList<QByteArray>& rules,
                             bool* matched)
{
    for (const QByteArray& rule : rules) {
        // Without "|" the to-pattern is empty and has no "@", so the rule matches but leaves the
        // address as it is.
        const QList<QByteArray> parts = rule.split('|');
        if (!MatchWildcard(address, parts.value(0), true))
            continue;
        if (matched)
            *matched = true;
        return ApplyForwardRule(address, parts.value(1));
    }
    if (matched)
        *matched = false;
    return address;
}

QByteArray FindForwardTarget(const QByteArray& recipient, const QList<QByteArray>& rules,
                             bool* rewritten)
{
    bool matched = false;
    const QByteArray target = LookupForwardRule(BareAddress(recipient), rules, &matched);
    if (rewritten)
        *rewritten = matched && !target.isEmpty();
    if (target.isEmpty())
        return recipient;
    return '<' + target + '>';
}
