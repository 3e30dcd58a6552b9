/*
 * Turns one IMAP command line into a tag, an upper-case command name and a tree of tokens, and
 * parses and matches sequence sets. ParseImapCommand takes the tag through CommandTag, reads the
 * name (joining "UID" with the next word) and passes the rest to CTokenizer, which walks the text
 * once with a single position and descends into parenthesized lists up to kMaxListDepth. Literals
 * arrive already framed by the command reader, so the tokenizer only checks their announcement and
 * copies the octets. Only the first error message is kept. In sequence numbers 0 stands for "*"
 * and is made the largest number when a set is matched.
 */
#include "imap/imap_parser.h"

#include "imap/imap_command_reader.h"

#include <algorithm>

namespace {
bool IsAtomChar(char c)
{
    // ATOM-CHAR plus "]" (ASTRING-CHAR), "%" and "*" (list wildcards) and "\\" (of a flag such
    // as \\Seen), which no command here needs to tell apart from other atom characters.
    const auto u = static_cast<unsigned char>(c);
    // Controls, the blank, DEL and bytes above 0x7e are never atom characters, nor are "(", ")",
    // "{" and a double quote; "[" passes here but ReadAtom handles it first.
    return u > 0x20 && u < 0x7f && !QByteArrayView("(){\"").contains(c);
}

class CTokenizer
{
public:
    explicit CTokenizer(QByteArrayView text) : m_text(text) {}

    bool ReadAll(QList<SImapToken>* tokens, QByteArray* error)
    {
        // A top-level run that stops before the end has met a ")" with no "(".
        const bool ok = ReadRun(tokens, 0) && (m_pos == m_text.size() || Fail("Unexpected \")\""));
        if (!ok)
            *error = m_error;
        return ok;
    }

private:
    bool Fail(const char* why)
    {
        // Only the first error is kept, so an outer caller's message cannot hide the real cause;
        // it returns false so callers can return it directly.
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }

    // Tokens up to the end of the text or a ")" (left for the caller).
    bool ReadRun(QList<SImapToken>* tokens, int depth)
    {
        bool first = true;
        // The ")" that ends a list is left for ReadList to consume.
        while (m_pos < m_text.size() && m_text[m_pos] != ')') {
            if (!first) {
                // Exactly one blank separates tokens: with two, the next token starts with a blank
                // and ReadAtom fails; a trailing blank gives "Missing argument".
                if (m_text[m_pos] != ' ')
                    return Fail("Missing blank between arguments");
                ++m_pos;
            }
            first = false;
            SImapToken token;
            if (!ReadToken(&token, depth))
                return false;
            tokens->append(std::move(token));
        }
        return true;
    }

    bool ReadToken(SImapToken* token, int depth)
    {
        if (m_pos >= m_text.size())
            return Fail("Missing argument");
        const char c = m_text[m_pos];
        if (c == '(')
            return ReadList(token, depth);
        if (c == '"')
            return ReadQuoted(token);
        if (c == '{')
            return ReadLiteral(token);
        return ReadAtom(token);
    }

    bool ReadList(SImapToken* token, int depth)
    {
        // The depth bound stops deep nesting from exhausting the stack through ReadRun and
        // ReadList calling each other.
        if (depth >= kMaxListDepth)
            return Fail("Lists nested too deep");
        ++m_pos;
        token->type = SImapToken::EType::List;
        if (!ReadRun(&token->items, depth + 1))
            return false;
        // The text ran out before the list's ")".
        if (m_pos >= m_text.size())
            return Fail("Missing \")\"");
        ++m_pos;
        return true;
    }

    bool ReadQuoted(SImapToken* token)
    {
        token->type = SImapToken::EType::String;
        for (++m_pos; m_pos < m_text.size(); ++m_pos) {
            char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\r' || c == '\n')
                return Fail("Line end in quoted string");
            // Only backslash and double quote may be escaped; a backslash at the very end leaves
            // the loop and reports the missing quote.
            if (c == '\\') {
                if (++m_pos >= m_text.size())
                    break;
                c = m_text[m_pos];
                if (c != '\\' && c != '"')
                    return Fail("Bad escape in quoted string");
            }
            token->text += c;
        }
        return Fail("Missing closing quote");
    }

    bool ReadLiteral(SImapToken* token)
    {
        // The reader has framed the literal already: "{n}" or "{n+}", CR LF, n octets.
        const qsizetype lineEnd = m_text.indexOf("\r\n", m_pos);
        if (lineEnd < 0)
            return Fail("Bad literal");
        const SLiteralAnnouncement literal = FindLiteralAnnouncement(m_text.sliced(m_pos, lineEnd - m_pos));
        // The announcement must start exactly at the "{" and its length must fit in what follows
        // the CR LF, or the slice below would run past the text.
        if (!literal.found || literal.textStart != 0 || literal.length > m_text.size() - lineEnd - 2)
            return Fail("Bad literal");
        token->type = SImapToken::EType::String;
        token->text = m_text.sliced(lineEnd + 2, literal.length).toByteArray();
        m_pos = lineEnd + 2 + literal.length;
        return true;
    }

    bool ReadAtom(SImapToken* token)
    {
        token->type = SImapToken::EType::Atom;
        const qsizetype start = m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            // Inside brackets any character is kept, so "BODY[HEADER.FIELDS (A B)]" is one atom
            // with its blank and parentheses.
            if (c == '[') {
                // A section of a fetch attribute: everything up to its "]" belongs to the atom.
                const qsizetype close = m_text.indexOf(']', m_pos);
                if (close < 0)
                    return Fail("Missing \"]\"");
                // A CR inside the brackets means the section ran across a line end.
                if (m_text.sliced(m_pos, close - m_pos).contains('\r'))
                    return Fail("Line end in section");
                m_pos = close + 1;
                continue;
            }
            if (!IsAtomChar(c))
                break;
            ++m_pos;
        }
        // A character that can start no token leaves the atom empty.
        if (m_pos == start)
            return Fail("Unexpected character");
        token->text = m_text.sliced(start, m_pos - start).toByteArray();
        return true;
    }

    QByteArrayView m_text;
    qsizetype m_pos = 0;
    QByteArray m_error;
};

bool ReadNumber(QByteArrayView text, quint32* number)
{
    // "*" is kept as 0, which ReadNumber otherwise never gives.
    if (text == "*") {
        *number = 0;
        return true;
    }
    // A leading zero is refused, so "0" and "01" fail; more than 10 digits cannot fit in 32 bits.
    if (text.isEmpty() || text.size() > 10 || text[0] == '0')
        return false;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + quint64(c - '0');
    }
    // Ten digits can still exceed 32 bits ("9999999999"); the 64-bit sum catches that.
    if (value > 0xffffffffULL)
        return false;
    *number = static_cast<quint32>(value);
    return true;
}
} // namespace

bool ParseImapTokens(QByteArrayView text, QList<SImapToken>* tokens, QByteArray* error)
{
    return CTokenizer(text).ReadAll(tokens, error);
}

SImapCommand ParseImapCommand(QByteArrayView text)
{
    SImapCommand command;
    command.tag = CommandTag(text);
    // A tag equal to "*" is refused here.
    if (command.tag == "*") {
        command.error = "Missing or invalid tag";
        return command;
    }
    qsizetype pos = command.tag.size();
    if (pos >= text.size() || text[pos] != ' ') {
        command.error = "Missing command";
        return command;
    }
    ++pos;
    // Reads up to the next blank and upper-cases it, so command names match in any case.
    auto word = [&text, &pos]() {
        const qsizetype start = pos;
        while (pos < text.size() && text[pos] != ' ')
            ++pos;
        return text.sliced(start, pos - start).toByteArray().toUpper();
    };
    command.name = word();
    // "UID FETCH" and the like become one name joined by a single blank.
    if (command.name == "UID" && pos < text.size()) {
        ++pos;
        command.name += ' ' + word();
    }
    // Names hold only upper-case letters, digits, blanks, "-" and "."; anything else is refused.
    if (command.name.isEmpty() || !std::all_of(command.name.begin(), command.name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.';
        })) {
        command.error = "Invalid command";
        return command;
    }
    // A command with no arguments ends right after its name.
    if (pos == text.size())
        return command;
    ++pos;   // the blank after the name
    // When tokenizing fails the partial arguments are dropped and the error is kept; a blank
    // followed by nothing is refused as well.
    if (!ParseImapTokens(text.sliced(pos), &command.args, &command.error))
        command.args.clear();
    else if (command.args.isEmpty())
        command.error = "Missing argument after blank";
    return command;
}

bool ParseSequenceSet(QByteArrayView text, SequenceSet* set)
{
    set->clear();
    if (text.isEmpty())
        return false;
    qsizetype start = 0;
    // "<=" lets the part after the last comma be read; a trailing comma leaves an empty part,
    // which ReadNumber refuses. "1:3,5" gives {1, 3} and {5, 5}.
    while (start <= text.size()) {
        qsizetype comma = text.indexOf(',', start);
        if (comma < 0)
            comma = text.size();
        const QByteArrayView part = text.sliced(start, comma - start);
        start = comma + 1;
        const qsizetype colon = part.indexOf(':');
        SSequenceRange range;
        if (colon < 0) {
            if (!ReadNumber(part, &range.first))
                return false;
            range.last = range.first;
        } else if (!ReadNumber(part.first(colon), &range.first)
                   || !ReadNumber(part.sliced(colon + 1), &range.last)) {
            return false;
        }
        set->append(range);
    }
    return true;
}

bool SequenceSetContains(const SequenceSet& set, quint32 number, quint32 largest)
{
    for (const SSequenceRange& range : set) {
        // "*" (0) is made the largest number and a range may run either way, so "5:*" with largest
        // 3 covers 3 to 5.
        const quint32 a = range.first ? range.first : largest;
        const quint32 b = range.last ? range.last : largest;
        if (number >= std::min(a, b) && number <= std::max(a, b))
            return true;
    }
    return false;
}
