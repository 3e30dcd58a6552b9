/*
 * Checks a proposed account name or password and returns empty text when it is accepted, otherwise
 * the reason to show. Each check returns at the first rule broken, so a caller gets only one
 * reason at a time.
 */
#include "accounts/account_rules.h"

#include "accounts/mail_folders.h"

#include <algorithm>

namespace {
bool IsNameCharacter(QChar c)
{
    // Plain ASCII ranges rather than QChar::isLetter, so accented letters and letters of other
    // scripts are refused.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'.' || c == u'-' || c == u'_' || c == u'+';
}
} // namespace

QString CheckAccountName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("The account name cannot be empty.");
    if (!std::all_of(name.begin(), name.end(), IsNameCharacter))
        return QStringLiteral("The account name '%1' may hold only letters, digits and . - _ +.")
            .arg(name);
    // '.' passes the character test, so names such as '.', '..' and '.x' are caught only here.
    if (name.startsWith(u'.'))
        return QStringLiteral("The account name '%1' cannot start with '.'.").arg(name);
    if (name.size() > kMaxAccountNameLength)
        return QStringLiteral("The account name '%1' is longer than %2 characters.")
            .arg(name).arg(kMaxAccountNameLength);
    // The characters above leave only the server's own folder names to refuse here.
    if (!IsSafeMailboxName(name))
        return QStringLiteral("'%1' is the name of one of the server's own folders.").arg(name);
    return QString();
}

QString CheckPassword(const QString& password)
{
    if (password.isEmpty())
        return QStringLiteral("The password cannot be empty.");
    // Other_Control covers CR, LF, tab and the other C0 and C1 controls; spaces and printable
    // Unicode pass.
    if (std::any_of(password.begin(), password.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("The password cannot contain line breaks or other control "
                              "characters.");
    return QString();
}
