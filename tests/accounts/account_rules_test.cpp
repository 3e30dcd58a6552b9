// What a new account name and a new password must be.
#include "accounts/account_rules.h"

#include <gtest/gtest.h>

namespace {

// CheckAccountName returns an empty reason for an accepted name. The cases cover the 64-character
// limit, path-like names, separators, blanks, non-ASCII letters and the server's folder names,
// which are refused in any letter case while a longer name such as dropped passes.
TEST(AccountRules, Names)
{
    const struct
    {
        QString name;
        bool accepted;
    } cases[] = {
        {"bob", true},
        {"Bob.Smith", true},
        {"first-last_2+news", true},
        {"a", true},
        {QString(64, u'x'), true},
        {QString(65, u'x'), false},
        {"", false},
        {".hidden", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"bob smith", false},
        {"bob@example.com", false},
        {"jörg", false},
        {"drop", false},          // the server's own folders, in any letter case
        {"QUEUE", false},
        {"BadMail", false},
        {"dropped", true},
    };
    for (const auto& c : cases) {
        const QString reason = CheckAccountName(c.name);
        EXPECT_EQ(reason.isEmpty(), c.accepted) << c.name.toStdString() << ": " << reason.toStdString();
    }
}

// Blanks inside and around a password are kept and accepted; an empty password gets this exact
// message, and a line break gets some reason.
TEST(AccountRules, Passwords)
{
    EXPECT_EQ(CheckPassword("secret"), QString());
    EXPECT_EQ(CheckPassword(" with spaces "), QString());
    EXPECT_EQ(CheckPassword(""), "The password cannot be empty.");
    EXPECT_FALSE(CheckPassword("line\nbreak").isEmpty());
}

} // namespace
