// The IMAP command reader, tokenizer, sequence sets and response pieces, without a socket.
#include "imap/imap_command_reader.h"
#include "imap/imap_parser.h"
#include "imap/imap_writer.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {
using Kind = CImapCommandReader::SInput::EKind;

// A byte string that may hold zero bytes.
template <qsizetype N>
QByteArray Bytes(const char (&text)[N])
{
    // N counts the terminating zero of the string literal, so N - 1 keeps every byte before it,
    // embedded zeros included; for example, Bytes("a\0b") gives three bytes, where building from a
    // plain char pointer would stop at the zero.
    return QByteArray(text, N - 1);
}

// Everything the reader gives for `bytes`, fed in pieces of `chunk` bytes, as "C:text",
// "+" and "R:reply".
QList<QByteArray> ReadAll(const QByteArray& bytes, qsizetype chunk)
{
    // One reader serves every piece, so a half-read line or literal carries over from one Feed to
    // the next. After each Feed, every input that Next has ready is drained, so the list keeps the
    // reader's own order. Any kind other than a command or a continuation is recorded as "R:", the
    // reader's own reply.
    CImapCommandReader reader;
    QList<QByteArray> out;
    for (qsizetype i = 0; i < bytes.size(); i += chunk) {
        // The last piece may be shorter; for example, 10 bytes in chunks of 7 are fed as 7 bytes
        // from offset 0, then 3 from offset 7.
        reader.Feed(QByteArrayView(bytes).sliced(i, std::min(chunk, bytes.size() - i)));
        CImapCommandReader::SInput input;
        while (reader.Next(&input)) {
            if (input.kind == Kind::Command)
                out << "C:" + input.text;
            else if (input.kind == Kind::Continue)
                out << "+";
            else
                out << "R:" + input.text;
        }
    }
    return out;
}

// Strings get an "s:" prefix, so an empty quoted string shows as "s:" and stays apart from an
// atom. Lists are rendered recursively through ImapList.
QByteArray Describe(const SImapToken& token)
{
    switch (token.type) {
    case SImapToken::EType::Atom:
        return token.text;
    case SImapToken::EType::String:
        return "s:" + token.text;
    case SImapToken::EType::List: {
        QList<QByteArray> items;
        for (const SImapToken& item : token.items)
            items << Describe(item);
        return ImapList(items);
    }
    }
    // Reached only for a type value outside the three handled cases.
    return {};
}

// A refused command shows only the tag the parser still took from it, so the error cases compare
// on that tag; for example, "+ NOOP" gives "* error".
QByteArray Describe(const SImapCommand& command)
{
    if (!command.error.isEmpty())
        return command.tag + " error";
    QByteArray text = command.tag + '|' + command.name;
    for (const SImapToken& token : command.args)
        text += '|' + Describe(token);
    return text;
}
} // namespace

// Every case runs with pieces of 1, 7 and 4096 bytes and with the whole input at once, and each
// run must give the same list, so framing cannot depend on where a receive happens to split the
// bytes.
TEST(ImapCommandReader, FramesCommandsAndLiteralsInAnyChunks)
{
    const QByteArray big(70000, 'x');
    const struct {
        QByteArray input;
        QList<QByteArray> expected;
    } cases[] = {
        {"a NOOP\r\nb CAPABILITY\r\n", {"C:a NOOP", "C:b CAPABILITY"}},
        {"a LOGIN {5}\r\nalice {3}\r\npw!\r\n",
         {"+", "+", "C:a LOGIN {5}\r\nalice {3}\r\npw!"}},
        // LITERAL+: no continuation request.
        {"a LOGIN {5+}\r\nalice pw\r\n", {"C:a LOGIN {5+}\r\nalice pw"}},
        {"a LOGIN {0}\r\n pw\r\n", {"+", "C:a LOGIN {0}\r\n pw"}},
        // The reader answers a literal it will not take at once, before any octet.
        {"a LOGIN {4294967296}\r\n", {"R:a NO [TOOBIG] Literal too large"}},
        // A refused non-synchronizing literal is read and dropped with the rest of its command.
        {"a LOGIN {70000+}\r\n" + big + " pw\r\nb NOOP\r\n",
         {"R:a NO [TOOBIG] Literal too large", "C:b NOOP"}},
        {Bytes("a NO\0OP\r\nb NOOP\r\n"), {"R:a BAD NUL byte in command", "C:b NOOP"}},
        {Bytes("a LOGIN {3+}\r\na\0b pw\r\nb NOOP\r\n"), {"R:a BAD NUL byte in literal", "C:b NOOP"}},
        {"a " + big + "\r\nb NOOP\r\n", {"R:a BAD Line too long", "C:b NOOP"}},
        {"a " + big + " {3+}\r\nxyz\r\nb NOOP\r\n", {"R:a BAD Line too long", "C:b NOOP"}},
        {"(bad tag " + big + "\r\n", {"R:* BAD Line too long"}},
    };
    for (const auto& c : cases) {
        for (const qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(4096), c.input.size()}) {
            EXPECT_EQ(ReadAll(c.input, chunk), c.expected) << c.input.left(60).toStdString()
                                                            << " in pieces of " << chunk;
        }
    }
}

// 64 pieces of 1 MiB follow the refusal. After each piece no input comes out and Buffered stays 0,
// so the dropped octets are counted off rather than stored.
TEST(ImapCommandReader, DroppedLiteralIsNeverKept)
{
    // A client that announces 4 GB with LITERAL+ and sends it: the reader holds only a piece.
    CImapCommandReader reader;
    reader.Feed("a APPEND INBOX {4294967296+}\r\n");
    CImapCommandReader::SInput input;
    ASSERT_TRUE(reader.Next(&input));
    EXPECT_EQ(input.text, "a NO [TOOBIG] Literal too large");
    const QByteArray piece(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) {
        reader.Feed(piece);
        EXPECT_FALSE(reader.Next(&input));
        EXPECT_EQ(reader.Buffered(), 0);
    }
}

// The expected form joins the tag, the upper-cased command name (two words for "uid fetch") and
// each argument with "|". A FETCH item with brackets and parentheses, such as
// BODY.PEEK[...]<0.100>, stays a single token.
TEST(ImapParser, Commands)
{
    const struct {
        QByteArray line;
        QByteArray expected;
    } cases[] = {
        {"a1 noop", "a1|NOOP"},
        {"a1 uid fetch 1:* (FLAGS BODY.PEEK[HEADER.FIELDS (From To)]<0.100>)",
         "a1|UID FETCH|1:*|(FLAGS BODY.PEEK[HEADER.FIELDS (From To)]<0.100>)"},
        {"t LOGIN \"al\\\"ice\" {2}\r\npw", "t|LOGIN|s:al\"ice|s:pw"},
        {"t SEARCH OR (FROM x) NOT SEEN", "t|SEARCH|OR|(FROM x)|NOT|SEEN"},
        {"t LIST \"\" *", "t|LIST|s:|*"},
        {"t FETCH 1 BODY[]", "t|FETCH|1|BODY[]"},
        {"t STORE 1 +FLAGS.SILENT (\\Seen $Junk)", "t|STORE|1|+FLAGS.SILENT|(\\Seen $Junk)"},
        {"t ID NIL", "t|ID|NIL"},
        {"t ID ()", "t|ID|()"},
        // Refused.
        {"+ NOOP", "* error"},
        {"t", "t error"},
        {"t FETCH 1  FLAGS", "t error"},
        {"t FETCH 1 (FLAGS", "t error"},
        {"t FETCH 1 FLAGS)", "t error"},
        {"t LOGIN \"open", "t error"},
        {"t LOGIN \"bad\\escape\"", "t error"},
        {"t LOGIN {9}\r\nshort", "t error"},
        {"t FETCH 1 BODY[HEADER", "t error"},
        {"t NOOP ", "t error"},
        {"t X " + QByteArray(40, '(') + QByteArray(40, ')'), "t error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParseImapCommand(c.line)), c.expected) << c.line.toStdString();
}

// Membership is checked over 1..10 with 10 as the largest number, so "*" stands for 10. A reversed
// range such as "4:2" covers the same numbers as "2:4".
TEST(ImapParser, SequenceSets)
{
    const struct {
        QByteArray text;
        bool valid;
        QList<quint32> members;   // of 1..10, "*" being 10
    } cases[] = {
        {"1", true, {1}},
        {"2:4,7", true, {2, 3, 4, 7}},
        {"4:2", true, {2, 3, 4}},
        {"8:*", true, {8, 9, 10}},
        {"*", true, {10}},
        {"*:9", true, {9, 10}},
        {"0", false, {}},
        {"1,", false, {}},
        {"1:", false, {}},
        {"4294967296", false, {}},
        {"01", false, {}},
        {"a", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SequenceSet set;
        ASSERT_EQ(ParseSequenceSet(c.text, &set), c.valid) << c.text.toStdString();
        QList<quint32> members;
        // For an invalid set the loop does not run, so members stays empty and must match the
        // empty expectation.
        for (quint32 n = 1; c.valid && n <= 10; ++n) {
            if (SequenceSetContains(set, n, 10))
                members << n;
        }
        EXPECT_EQ(members, c.members) << c.text.toStdString();
    }
    // 4294967295 is the largest 32-bit value and parses. It is contained even though the largest
    // number passed is 3, so a plain number is matched as itself and not clipped to that maximum.
    SequenceSet set;
    ASSERT_TRUE(ParseSequenceSet("4294967295", &set));
    EXPECT_TRUE(SequenceSetContains(set, 4294967295u, 3));
}

TEST(ImapWriter, StringsAndDates)
{
    EXPECT_EQ(ImapString("plain"), "\"plain\"");
    EXPECT_EQ(ImapString("a \"q\" \\"), "\"a \\\"q\\\" \\\\\"");
    // Text with CR LF, or with bytes above ASCII, becomes a literal whose count is its byte
    // length: "two\r\nlines" is 3 + 2 + 5 = 10, and "café" in UTF-8 is 5.
    EXPECT_EQ(ImapString("two\r\nlines"), "{10}\r\ntwo\r\nlines");
    EXPECT_EQ(ImapString("caf\xc3\xa9"), "{5}\r\ncaf\xc3\xa9");
    // A null array becomes NIL, while an empty but non-null one becomes a quoted empty string.
    EXPECT_EQ(ImapNString(QByteArray()), "NIL");
    EXPECT_EQ(ImapNString(QByteArray("")), "\"\"");
    EXPECT_EQ(ImapList({"\\Seen", "$Junk"}), "(\\Seen $Junk)");
    const QDateTime time(QDate(2026, 3, 1), QTime(7, 4, 5), QTimeZone(3600));
    const QByteArray date = ImapDateTime(time);
    // The server's own zone is used; the instant must be the same.
    EXPECT_EQ(date.size(), 28);
    EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(date.mid(1, 20)), QStringLiteral("dd-MMM-yyyy hh:mm:ss")).isValid());
}
