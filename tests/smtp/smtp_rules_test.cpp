// The pure rules of the SMTP session: wildcard matching, forward rules, blocked senders and the
// lenient Base64 of AUTH, and the parameters of MAIL FROM.
#include "smtp/address_rules.h"
#include "smtp/base64.h"
#include "smtp/mail_parameters.h"

#include <gtest/gtest.h>

namespace {

TEST(MatchWildcard, Table)
{
    struct Case { const char* text; const char* pattern; bool caseSensitive; bool match; };
    const Case cases[] = {
        {"joe@a.test", "*@a.test", true, true},
        {"joe@A.test", "*@a.test", true, false},
        {"joe@A.test", "*@a.test", false, true},
        {"joe@a.test", "j?e@a.test", true, true},
        {"je@a.test", "j?e@a.test", true, false},
        {"", "*", true, true},
        {"", "", true, true},
        {"x", "", true, false},
        {"abc", "abc**", true, true},
        {"abc", "ab", true, false},
        {"ab", "abc", true, false},
        // Backtracking to the last star finds the later occurrence.
        {"aXbYb", "a*b", true, true},
        {"mississippi", "m*iss*ppi", true, true},
        {"mississippi", "m*iss*pa", true, false},
        {"a.test", "*.test*", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchWildcard(c.text, c.pattern, c.caseSensitive),
                  c.match)
            << c.text << " ~ " << c.pattern;
    }
}

TEST(ForwardRules, SubstituteAndApply)
{
    struct Case { const char* source; const char* pattern; const char* out; };
    const Case substitutions[] = {
        {"joe", "*", "joe"},
        {"joe", "*xyz", "joe"},          // "*" copies the rest and ends the walk
        {"joe", "?x", "jx"},
        {"a.test", "b.test", "b.test"},  // literals step over source characters
        {"a.test", "b.example", "b.example"},
        {"a.test", "io", "io"},
        {"", "*", ""},
        {"", "?", ""},
        {"", "lit", "lit"},
    };
    for (const Case& c : substitutions) {
        EXPECT_EQ(SubstituteWildcards(c.source, c.pattern), QByteArray(c.out))
            << c.source << " / " << c.pattern;
    }
    EXPECT_EQ(ApplyForwardRule("joe@a.test", "*@b.test"), "joe@b.test");
    EXPECT_EQ(ApplyForwardRule("joe@a.test", "boss@b.test"), "boss@b.test");
    EXPECT_EQ(ApplyForwardRule("joe@a.test", "nobody"), "joe@a.test");
    EXPECT_EQ(ApplyForwardRule("joe", "*@b.test"), "joe");
}

TEST(ForwardRules, FindForwardTarget)
{
    const QList<QByteArray> rules = {"*@a.test|*@b.test", "boss@c.test|chief@d.test|ignored", "x@e.test"};
    struct Case { const char* recipient; const char* recorded; bool rewritten; };
    const Case cases[] = {
        {"<joe@a.test>", "<joe@b.test>", true},
        {" joe@a.test ", "<joe@b.test>", true},
        {"Joe <joe@A.test>", "<joe@A.test>", false},     // rules match case-sensitively
        {"<boss@c.test>", "<chief@d.test>", true},
        {"<x@e.test>", "<x@e.test>", true},              // a rule without target keeps it
        {"other@f.test", "<other@f.test>", false},       // brackets added, not a rewrite
        {"<>", "<>", false},                             // empty address: kept as given
        {"", "", false},
    };
    for (const Case& c : cases) {
        bool rewritten = !c.rewritten;
        EXPECT_EQ(FindForwardTarget(c.recipient, rules, &rewritten), QByteArray(c.recorded))
            << c.recipient;
        EXPECT_EQ(rewritten, c.rewritten) << c.recipient;
    }
    // The first matching rule wins.
    EXPECT_EQ(LookupForwardRule("joe@a.test", {"joe@a.test|first@x.test", "*@a.test|*@y.test"}, nullptr),
              "first@x.test");
}

TEST(SenderRules, BlockedSenders)
{
    const QList<QByteArray> blocked = {"*@spam.test", "bad?@x.test"};
    EXPECT_TRUE(IsBlockedSender("<joe@spam.test>", blocked));
    EXPECT_TRUE(IsBlockedSender("from:<joe@spam.test>", blocked));  // whole argument, still bare
    EXPECT_TRUE(IsBlockedSender("  bad1@x.test ", blocked));
    // The domain is folded (letter case, a final dot); the local part is not.
    EXPECT_TRUE(IsBlockedSender("<joe@SPAM.test>", blocked));
    EXPECT_TRUE(IsBlockedSender("<joe@spam.test.>", blocked));
    EXPECT_TRUE(IsBlockedSender("<joe@Spam.Test.>", {"*@SPAM.TEST"}));
    EXPECT_FALSE(IsBlockedSender("<BAD1@x.test>", blocked));
    EXPECT_FALSE(IsBlockedSender("<joe@spam.test..>", blocked));
    EXPECT_FALSE(IsBlockedSender("<bad12@x.test>", blocked));
    EXPECT_FALSE(IsBlockedSender("<joe@spam.test>", {}));
}

TEST(SenderRules, PatternsCompareTheStoredTextsUtf8Bytes)
{
    // Senders are the client's bytes, valid UTF-8 or not; a pattern is its stored text's UTF-8,
    // so "?" stands for one byte.
    const QList<QByteArray> blocked =
        PatternBytes({QString::fromUtf8("caf\xC3\xA9@x.test"), QStringLiteral("?@y.test")});
    const struct {
        QByteArray sender;
        bool blocked;
    } cases[] = {
        {"<caf\xC3\xA9@x.test>", true},    // the same letter in UTF-8
        {"<caf\xE9@x.test>", false},        // in Latin-1: another byte
        {"<caf\xC3\x89@x.test>", false},   // its capital: the match is case-sensitive
        {"<\xE9@y.test>", true},            // one byte, and not UTF-8
        {"<\xC3\xA9@y.test>", false},      // one letter, but two bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBlockedSender(c.sender, blocked), c.blocked)
            << c.sender.toPercentEncoding().constData();
    }
}

TEST(Base64Decode, LenientTable)
{
    struct Case { QByteArray text; QByteArray decoded; };
    const Case cases[] = {
        {"dXNlcg==", "user"},
        {"dXNlcg", "user"},                          // missing padding
        {"dX Nl\tcg=", "user"},                      // foreign characters skipped
        {"AGFsaWNlAHNlY3JldA==", QByteArray("\0alice\0secret", 13)},
        {"YQ", "a"},
        {"YWI", "ab"},
        {"Y", ""},                                   // a single leftover character gives nothing
        {"", ""},
        {"!!!", ""},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.decoded) << c.text.constData();
}

} // namespace

TEST(MailParameters, SplitAndCheck)
{
    const struct { QByteArray text, path, parameters; } splits[] = {
        {"<a@b.test>", "<a@b.test>", ""},
        {" <a@b.test>  SIZE=10 BODY=8BITMIME ", "<a@b.test>", "SIZE=10 BODY=8BITMIME"},
        {"<>", "<>", ""},
        {"<\"a b\"@c.test> SIZE=1", "<\"a b\"@c.test>", "SIZE=1"},
        {"a@b.test SIZE=1", "a@b.test", "SIZE=1"},
        {"<a@b.test", "<a@b.test", ""},
        {"from:<a@b.test> x", "from:<a@b.test>", "x"},
    };
    for (const auto& c : splits) {
        QByteArray path, parameters;
        SplitMailArgument(c.text, &path, &parameters);
        EXPECT_EQ(path, c.path) << c.text.constData();
        EXPECT_EQ(parameters, c.parameters) << c.text.constData();
    }

    const QByteArray tooBig = "552 Message size exceeds fixed maximum message size";
    const QByteArray unknown = "555 MAIL FROM/RCPT TO parameters not recognized or not implemented";
    const QByteArray syntax = "501 Syntax error in parameters or arguments";
    const struct { QByteArray parameters; qint64 limit; QByteArray reply; } checks[] = {
        {"", 0, ""},
        {"SIZE=1000 BODY=8BITMIME", 1000, ""},
        {"size=1000  body=7bit", 0, ""},
        {"SIZE=1001", 1000, tooBig},
        {"SIZE=99999999999999999999999", 1000, tooBig},
        {"SIZE=99999999999999999999999", 0, ""},   // no limit
        {"SIZE=", 0, syntax},
        {"SIZE=12k", 0, syntax},
        {"BODY=BINARYMIME", 0, unknown},
        {"BODY", 0, unknown},
        {"SMTPUTF8", 0, unknown},
        {"SIZE=10 RET=HDRS", 0, unknown},
    };
    for (const auto& c : checks)
        EXPECT_EQ(CheckMailParameters(c.parameters, c.limit), c.reply) << c.parameters.constData();
}

// White space other than a blank before the parameters is not part of an unbracketed path:
// the stored sender, and the address bounces go to, would carry it.
TEST(MailParameters, PathWithoutWhiteSpaceBeforeTheBlank)
{
    const struct { QByteArray text, path, parameters; } splits[] = {
        {"a@b.test\t SIZE=1", "a@b.test", "SIZE=1"},
        {"a@b.test\v\f  BODY=7BIT", "a@b.test", "BODY=7BIT"},
        {"a@b.test\tSIZE=1", "a@b.test\tSIZE=1", ""},   // no blank: the path is all of it
    };
    for (const auto& c : splits) {
        QByteArray path, parameters;
        SplitMailArgument(c.text, &path, &parameters);
        EXPECT_EQ(path, c.path) << c.text.constData();
        EXPECT_EQ(parameters, c.parameters) << c.text.constData();
    }
}
