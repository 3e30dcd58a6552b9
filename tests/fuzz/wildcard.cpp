// The wildcard match of blocked senders and forward rules on any text and pattern, against a
// model written here from the rule itself ("*" any run of characters, "?" one character, every
// other character itself; the whole text against the whole pattern), as a table of which
// prefixes of the text match which prefixes of the pattern. Both letter-case modes. The forward
// rule rewriting on the same texts must end and stay within its bounds.
#include "fuzz_support.h"

#include "smtp/address_rules.h"

#include <vector>

namespace {

bool Model(const QString& text, const QString& pattern, bool caseSensitive)
{
    const auto same = [caseSensitive](QChar a, QChar b) {
        return caseSensitive ? a == b : a.toUpper() == b.toUpper();
    };
    const qsizetype n = text.size();
    const qsizetype m = pattern.size();
    // matches[i][j]: the first i characters of the text match the first j of the pattern.
    std::vector<std::vector<char>> matches(size_t(n + 1), std::vector<char>(size_t(m + 1), 0));
    matches[0][0] = 1;
    for (qsizetype j = 1; j <= m; ++j)
        matches[0][j] = pattern[j - 1] == u'*' && matches[0][j - 1];
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const QChar p = pattern[j - 1];
            if (p == u'*')
                matches[i][j] = matches[i - 1][j] || matches[i][j - 1];
            else
                matches[i][j] = (p == u'?' || same(p, text[i - 1])) && matches[i - 1][j - 1];
        }
    }
    return matches[n][m];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const bool caseSensitive = data.ConsumeBool();
    const QString pattern = QString::fromUtf8(TakeBytes(data, 64));
    const QString text = QString::fromUtf8(TakeBytes(data, 256));

    const bool matched = MatchWildcard(text, pattern, caseSensitive);
    FUZZ_CHECK(matched == Model(text, pattern, caseSensitive),
               QStringLiteral("\"%1\" against \"%2\" (%3): %4")
                   .arg(text, pattern, caseSensitive ? QStringLiteral("case") : QStringLiteral("any case"),
                        matched ? QStringLiteral("match") : QStringLiteral("no match")));

    // A forward rule "pattern|text" applied to the text itself, and to the pattern.
    bool rewritten = false;
    const QStringList rules{pattern + u'|' + text};
    const QString recipient = FindForwardTarget(text, rules, &rewritten);
    FUZZ_CHECK(!rewritten || recipient.startsWith(u'<'), recipient);
    FindForwardTarget(pattern, {text + u'|' + pattern}, &rewritten);
    return 0;
}
