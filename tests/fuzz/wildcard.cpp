// The wildcard match of blocked senders and forward rules on any text and pattern, against a
// model written here from the rule itself ("*" any run of bytes, "?" one byte, every other byte
// itself, ASCII letters in either case when asked; the whole text against the whole pattern), as
// a table of which prefixes of the text match which prefixes of the pattern. The forward rule
// rewriting on the same texts must end and stay within its bounds.
#include "fuzz_support.h"

#include "smtp/address_rules.h"

#include <vector>

namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool Model(const QByteArray& text, const QByteArray& pattern, bool caseSensitive)
{
    const auto same = [caseSensitive](char a, char b) {
        return caseSensitive ? a == b : Upper(a) == Upper(b);
    };
    const qsizetype n = text.size();
    const qsizetype m = pattern.size();
    // matches[i][j]: the first i bytes of the text match the first j of the pattern.
    std::vector<std::vector<char>> matches(size_t(n + 1), std::vector<char>(size_t(m + 1), 0));
    matches[0][0] = 1;
    for (qsizetype j = 1; j <= m; ++j)
        matches[0][j] = pattern[j - 1] == '*' && matches[0][j - 1];
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const char p = pattern[j - 1];
            if (p == '*')
                matches[i][j] = matches[i - 1][j] || matches[i][j - 1];
            else
                matches[i][j] = (p == '?' || same(p, text[i - 1])) && matches[i - 1][j - 1];
        }
    }
    return matches[n][m];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const bool caseSensitive = data.ConsumeBool();
    const QByteArray pattern = TakeBytes(data, 64);
    const QByteArray text = TakeBytes(data, 256);

    const bool matched = MatchWildcard(text, pattern, caseSensitive);
    FUZZ_CHECK(matched == Model(text, pattern, caseSensitive),
               QStringLiteral("\"%1\" against \"%2\" (%3): %4")
                   .arg(Escaped(text), Escaped(pattern),
                        caseSensitive ? QStringLiteral("case") : QStringLiteral("any case"),
                        matched ? QStringLiteral("match") : QStringLiteral("no match")));

    // A forward rule "pattern|text" applied to the text itself, and the other way round.
    bool rewritten = false;
    const QByteArray recipient = FindForwardTarget(text, {pattern + '|' + text}, &rewritten);
    FUZZ_CHECK(!rewritten || recipient.startsWith('<'), Escaped(recipient));
    FindForwardTarget(pattern, {text + '|' + pattern}, &rewritten);
    return 0;
}
