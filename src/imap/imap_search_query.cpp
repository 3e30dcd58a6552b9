/*
 * Reads the arguments of SEARCH into a tree of SNode values and tests that tree against one
 * message. Parse drops an optional CHARSET prefix, then CKeyReader consumes the tokens left to
 * right, each key taking as many following tokens as its arguments need; the top-level keys and
 * each parenthesized list become And nodes. Matches walks the tree with Evaluate, which calls the
 * subject's header and text callbacks only for the keys that read them, and NeedsText reports
 * whether any node is such a key. A failed Parse leaves the tree of an earlier successful one in
 * place.
 */
#include "imap/imap_search_query.h"

#include "imap/imap_message_text.h"
#include "imap/imap_mime.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <vector>

// One search key. Which fields count depends on kind: name for Flag, NoFlag and Header, value for
// the text keys, date for the date keys, number for LARGER and SMALLER, set for Uid and Numbers,
// and children for Not (one), Or (two) and And (one or more).
struct CSearchQuery::SNode
{
    enum class EKind {
        All, Flag, NoFlag, Never, Header, Body, Text, Before, On, Since, SentBefore, SentOn,
        SentSince, Larger, Smaller, Uid, Numbers, Not, Or, And,
    };
    EKind kind = EKind::All;
    QByteArray name;     // flag or header field name
    QByteArray value;    // the text looked for
    QDate date;
    qint64 number = 0;
    SequenceSet set;
    std::vector<std::unique_ptr<SNode>> children;
};

namespace {
using SNode = CSearchQuery::SNode;
using EKind = SNode::EKind;

// Reads keys from one token list by advancing a position through it. A parenthesized list is read
// by a second reader over its items that writes to the same error string. The reader holds
// references to the tokens and the error, so both must outlive it.
class CKeyReader
{
public:
    CKeyReader(const QList<SImapToken>& tokens, QByteArray* error) : m_tokens(tokens), m_error(error) {}

    bool AtEnd() const { return m_pos >= m_tokens.size(); }

    // Consumes one key with its arguments and returns null once a reason is recorded. Depth rises
    // through lists, NOT and OR. NOT and OR nest without any list, so the token parser's list
    // limit alone would not bound this recursion; kMaxListDepth * 4 (64) does.
    std::unique_ptr<SNode> ReadKey(int depth)
    {
        if (depth > kMaxListDepth * 4)
            return Fail("Search keys nested too deep");
        if (AtEnd())
            return Fail("Missing search key");
        const SImapToken& token = m_tokens[m_pos++];
        auto node = std::make_unique<SNode>();
        // A list is an AND of its keys, as at the top level; "()" is refused rather than read as
        // matching everything.
        if (token.IsList()) {
            node->kind = EKind::And;
            CKeyReader inner(token.items, m_error);
            if (inner.AtEnd())
                return Fail("Empty search key list");
            while (!inner.AtEnd()) {
                auto child = inner.ReadKey(depth + 1);
                if (!child)
                    return nullptr;
                node->children.push_back(std::move(child));
            }
            return node;
        }
        // A quoted string or literal where a key belongs is refused; only atoms name keys.
        if (!token.IsAtom())
            return Fail("Invalid search key");
        const QByteArray key = token.Upper();
        static const struct {
            const char* key;
            EKind kind;
            const char* flag;
        } kFlagKeys[] = {
            {"ANSWERED", EKind::Flag, "\\Answered"}, {"DELETED", EKind::Flag, "\\Deleted"},
            {"DRAFT", EKind::Flag, "\\Draft"},       {"FLAGGED", EKind::Flag, "\\Flagged"},
            {"SEEN", EKind::Flag, "\\Seen"},         {"UNANSWERED", EKind::NoFlag, "\\Answered"},
            {"UNDELETED", EKind::NoFlag, "\\Deleted"}, {"UNDRAFT", EKind::NoFlag, "\\Draft"},
            {"UNFLAGGED", EKind::NoFlag, "\\Flagged"}, {"UNSEEN", EKind::NoFlag, "\\Seen"},
        };
        // Each table entry maps a key to a system flag; the UN forms map to NoFlag, so UNSEEN
        // matches a message without \Seen.
        for (const auto& flagKey : kFlagKeys) {
            if (key == flagKey.key) {
                node->kind = flagKey.kind;
                node->name = flagKey.flag;
                return node;
            }
        }
        // No message is \Recent to this server: every session sees it as of an earlier one.
        if (key == "ALL" || key == "OLD") {
            node->kind = EKind::All;
            return node;
        }
        if (key == "NEW" || key == "RECENT") {
            node->kind = EKind::Never;
            return node;
        }
        // The flag name is put through NormalizedFlag; when that gives an empty result, the
        // argument is kept as the client wrote it.
        if (key == "KEYWORD" || key == "UNKEYWORD") {
            node->kind = key == "KEYWORD" ? EKind::Flag : EKind::NoFlag;
            if (!ReadString(&node->name))
                return nullptr;
            const QByteArray flag = NormalizedFlag(node->name);
            node->name = flag.isEmpty() ? node->name : flag;
            return node;
        }
        static const struct {
            const char* key;
            const char* field;
        } kFieldKeys[] = {{"FROM", "From"}, {"TO", "To"}, {"CC", "Cc"}, {"BCC", "Bcc"}, {"SUBJECT", "Subject"}};
        for (const auto& fieldKey : kFieldKeys) {
            if (key == fieldKey.key) {
                node->kind = EKind::Header;
                node->name = fieldKey.field;
                // std::move is needed because a named unique_ptr in a conditional expression would
                // otherwise have to be copied.
                return ReadString(&node->value) ? std::move(node) : nullptr;
            }
        }
        // HEADER takes a field name and a text. Because an empty text matches anything, HEADER
        // "X-Test" "" matches every message that has the field, and no message without it.
        if (key == "HEADER") {
            node->kind = EKind::Header;
            return ReadString(&node->name) && ReadString(&node->value) ? std::move(node) : nullptr;
        }
        // BODY looks only past the header, TEXT at header and body together.
        if (key == "BODY" || key == "TEXT") {
            node->kind = key == "BODY" ? EKind::Body : EKind::Text;
            return ReadString(&node->value) ? std::move(node) : nullptr;
        }
        static const struct {
            const char* key;
            EKind kind;
        } kDateKeys[] = {{"BEFORE", EKind::Before}, {"ON", EKind::On}, {"SINCE", EKind::Since},
                         {"SENTBEFORE", EKind::SentBefore}, {"SENTON", EKind::SentOn},
                         {"SENTSINCE", EKind::SentSince}};
        for (const auto& dateKey : kDateKeys) {
            if (key == dateKey.key) {
                node->kind = dateKey.kind;
                QByteArray text;
                if (!ReadString(&text))
                    return nullptr;
                // A well-formed but impossible date such as "31-Feb-2024" gives an invalid QDate
                // and is refused here.
                node->date = ParseSearchDate(text);
                return node->date.isValid() ? std::move(node) : Fail("Invalid date");
            }
        }
        if (key == "LARGER" || key == "SMALLER") {
            node->kind = key == "LARGER" ? EKind::Larger : EKind::Smaller;
            QByteArray text;
            bool ok = ReadString(&text);
            // The size must be a whole number of zero or more: "abc" fails toLongLong, "-5" fails
            // the sign test. When the argument is missing, ReadString's reason is the one kept.
            node->number = ok ? text.toLongLong(&ok) : 0;
            return ok && node->number >= 0 ? std::move(node) : Fail("Invalid number");
        }
        if (key == "UID") {
            node->kind = EKind::Uid;
            QByteArray text;
            // "*" and ranges are allowed; an empty or zero part makes ParseSequenceSet fail.
            if (!ReadString(&text) || !ParseSequenceSet(text, &node->set))
                return Fail("Invalid UID set");
            return node;
        }
        // NOT reads the one key that follows, OR the next two; "OR SEEN NOT DELETED" becomes
        // Or(Flag \Seen, Not(Flag \Deleted)).
        if (key == "NOT" || key == "OR") {
            node->kind = key == "NOT" ? EKind::Not : EKind::Or;
            for (int i = 0; i < (key == "NOT" ? 1 : 2); ++i) {
                auto child = ReadKey(depth + 1);
                if (!child)
                    return nullptr;
                node->children.push_back(std::move(child));
            }
            return node;
        }
        // Only after every named key is ruled out is the atom read as a set of message numbers,
        // such as "2:4,*".
        if (ParseSequenceSet(token.text, &node->set)) {
            node->kind = EKind::Numbers;
            return node;
        }
        return Fail("Unknown search key");
    }

private:
    // Only the first reason is kept, so when ReadString has already recorded "Missing search
    // argument", a caller's later Fail with its own reason leaves it standing.
    std::unique_ptr<SNode> Fail(const char* why)
    {
        if (m_error->isEmpty())
            *m_error = why;
        return nullptr;
    }

    // Takes the next token as an argument when it is an atom or a string; a list is refused. NIL
    // arrives as the atom text "NIL".
    bool ReadString(QByteArray* text)
    {
        if (AtEnd() || !m_tokens[m_pos].IsAString()) {
            Fail("Missing search argument");
            return false;
        }
        *text = m_tokens[m_pos++].text;
        return true;
    }

    const QList<SImapToken>& m_tokens;
    QByteArray* m_error;
    qsizetype m_pos = 0;
};

// Case-insensitive substring test; an empty needle always matches. Lowering the bytes settles
// ASCII case; only when that finds nothing are both sides read as UTF-8 and compared with Qt's
// case-insensitive matching, which also pairs letters such as "Ä" and "ä".
bool ContainsText(const QByteArray& haystack, const QByteArray& needle)
{
    if (needle.isEmpty())
        return true;
    // ASCII first: most searches are, and the comparison of bytes costs little.
    if (haystack.toLower().contains(needle.toLower()))
        return true;
    return QString::fromUtf8(haystack).contains(QString::fromUtf8(needle), Qt::CaseInsensitive);
}

// The date as written in the Date field, with time and zone dropped. "Tue, 1 Feb 1994 10:00:00
// +0100 (CET)" loses "(CET)" and "Tue," to leave "1 Feb 1994 ...", which becomes "1-Feb-1994". An
// absent field, or fewer than three parts, gives an invalid date.
QDate SentDate(const QByteArray& header)
{
    const QByteArray value = HeaderValue(header, "Date");
    if (value.isNull())
        return {};
    // simplified() unfolds continuation lines and collapses runs of blanks, so split(' ') yields
    // no empty parts.
    QByteArray text = value.simplified();
    // A comment such as "(UTC)" after the zone and a day name before the date are not needed.
    const qsizetype comment = text.indexOf('(');
    if (comment >= 0)
        text = text.left(comment).trimmed();
    const qsizetype comma = text.indexOf(',');
    if (comma >= 0)
        text = text.mid(comma + 1).trimmed();
    const QList<QByteArray> parts = text.split(' ');
    if (parts.size() < 3)
        return {};
    return ParseSearchDate(parts[0] + '-' + parts[1] + '-' + parts[2]);
}

bool Evaluate(const SNode& node, const SSearchSubject& subject)
{
    const SImapMessage& message = *subject.message;
    // The arrival day is taken in the server's local time zone, so a message can count for a
    // different day than in UTC.
    const QDate arrival = QDateTime::fromSecsSinceEpoch(message.arrival).date();
    switch (node.kind) {
    case EKind::All:
        return true;
    case EKind::Never:
        return false;
    case EKind::Flag:
        return message.HasFlag(node.name);
    case EKind::NoFlag:
        return !message.HasFlag(node.name);
    // A missing field never matches. The raw value and its RFC 2047 decoding are both tried, so a
    // needle matches either the encoded word or its decoded text.
    case EKind::Header: {
        const QByteArray value = HeaderValue(subject.header(), node.name);
        if (value.isNull())
            return false;
        return ContainsText(value, node.value) || ContainsText(DecodeHeaderText(value), node.value);
    }
    case EKind::Body: {
        const QByteArray& text = subject.text();
        // The body is whatever follows the first header().size() bytes of the text.
        return ContainsText(text.mid(subject.header().size()), node.value);
    }
    case EKind::Text:
        return ContainsText(subject.text(), node.value);
    // BEFORE excludes the given day and SINCE includes it: a message that arrived on 1-Feb-1994
    // matches SINCE 1-Feb-1994 and ON 1-Feb-1994 but not BEFORE 1-Feb-1994.
    case EKind::Before:
        return arrival < node.date;
    case EKind::On:
        return arrival == node.date;
    case EKind::Since:
        return arrival >= node.date;
    case EKind::SentBefore:
    case EKind::SentOn:
    case EKind::SentSince: {
        const QDate sent = SentDate(subject.header());
        // Without a readable Date field, none of the three sent-date keys matches.
        if (!sent.isValid())
            return false;
        return node.kind == EKind::SentBefore ? sent < node.date
               : node.kind == EKind::SentOn   ? sent == node.date
                                              : sent >= node.date;
    }
    // Both comparisons are strict: a 100-byte message matches neither LARGER 100 nor SMALLER 100.
    case EKind::Larger:
        return message.size > node.number;
    case EKind::Smaller:
        return message.size < node.number;
    case EKind::Uid:
        // A "*" in the set stands for the mailbox's largest UID.
        return SequenceSetContains(node.set, message.uid, subject.largestUid);
    case EKind::Numbers:
        return SequenceSetContains(node.set, subject.number, subject.largestNumber);
    case EKind::Not:
        return !Evaluate(*node.children[0], subject);
    case EKind::Or:
        return Evaluate(*node.children[0], subject) || Evaluate(*node.children[1], subject);
    case EKind::And:
        for (const auto& child : node.children) {
            if (!Evaluate(*child, subject))
                return false;
        }
        return true;
    }
    // Reached only for a kind outside the enumeration, since every listed kind returns above.
    return false;
}

// True when any node reads the header or the text, which lets a caller skip loading message files
// when only flags, sizes, arrival dates or numbers are searched.
bool ReadsText(const SNode& node)
{
    if (node.kind == EKind::Header || node.kind == EKind::Body || node.kind == EKind::Text
        || node.kind == EKind::SentBefore || node.kind == EKind::SentOn || node.kind == EKind::SentSince)
        return true;
    for (const auto& child : node.children) {
        if (ReadsText(*child))
            return true;
    }
    return false;
}
} // namespace

// The day has one or two digits, the month is a name in any letter case, and the year has four
// digits, so "1-feb-1994" gives 1 February 1994. Quoting is already gone, since the parser hands
// over the string's contents.
QDate ParseSearchDate(QByteArrayView text)
{
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const QList<QByteArray> parts = text.toByteArray().toUpper().split('-');
    if (parts.size() != 3 || parts[0].size() > 2 || parts[2].size() != 4)
        return {};
    bool dayOk = false, yearOk = false;
    const int day = parts[0].toInt(&dayOk);
    const int year = parts[2].toInt(&yearOk);
    for (int month = 0; month < 12; ++month) {
        if (parts[1] == kMonths[month] && dayOk && yearOk)
            return QDate(year, month + 1, day);
    }
    return {};
}

CSearchQuery::CSearchQuery() = default;
CSearchQuery::~CSearchQuery() = default;
CSearchQuery::CSearchQuery(CSearchQuery&&) noexcept = default;
CSearchQuery& CSearchQuery::operator=(CSearchQuery&&) noexcept = default;

// badCharset is set only for a charset this code does not take; error is left for the caller to
// word that refusal.
bool CSearchQuery::Parse(const QList<SImapToken>& args, QByteArray* error, bool* badCharset)
{
    *badCharset = false;
    // A copy, so that dropping the CHARSET prefix leaves the caller's arguments as they were.
    QList<SImapToken> keys = args;
    if (!keys.isEmpty() && keys[0].Upper() == "CHARSET") {
        // At least three tokens are needed: CHARSET, its name, and one key.
        if (keys.size() < 3 || !keys[1].IsAString()) {
            *error = "CHARSET takes a name";
            return false;
        }
        const QByteArray charset = keys[1].text.toUpper();
        if (charset != "UTF-8" && charset != "US-ASCII") {
            *badCharset = true;
            return false;
        }
        keys = keys.mid(2);
    }
    CKeyReader reader(keys, error);
    auto root = std::make_unique<SNode>();
    root->kind = EKind::And;
    // Reached only when there were no arguments at all, since the CHARSET check already demands a
    // key.
    if (reader.AtEnd()) {
        *error = "Missing search key";
        return false;
    }
    while (!reader.AtEnd()) {
        auto child = reader.ReadKey(0);
        if (!child)
            return false;
        root->children.push_back(std::move(child));
    }
    // The tree replaces the previous one only after every key has been read.
    m_root = std::move(root);
    return true;
}

bool CSearchQuery::Matches(const SSearchSubject& subject) const
{
    // A query that was never parsed successfully matches nothing.
    return m_root && Evaluate(*m_root, subject);
}

bool CSearchQuery::NeedsText() const
{
    return m_root && ReadsText(*m_root);
}
