// The user subcommand: list, add, passwd and remove accounts.
#include "ctl_arguments.h"
#include "ctl_commands.h"
#include "ctl_output.h"
#include "ctl_password.h"

#include "accounts/account_rules.h"
#include "settings/account_editor.h"
#include "settings/settings_service.h"

int RunUser(SCtlContext& context, const QStringList& arguments)
{
    const QString command = QStringLiteral("user");
    const QString fromStdin = QStringLiteral("--password-stdin");
    const QString fullName = QStringLiteral("--full-name");
    const QString deleteMail = QStringLiteral("--delete-mail");
    const QString startEmpty = QStringLiteral("--start-empty");
    CCtlArguments parsed;
    QString error;
    // --password-stdin, --delete-mail and --start-empty are flags, while --full-name takes a
    // value.
    if (!parsed.Parse(arguments, {fromStdin, deleteMail, startEmpty}, {fullName}, &error))
        return UsageError(command, error);
    const QStringList& words = parsed.Words();
    const QString action = words.value(0);

    if (action == u"list" && words.size() == 1) {
        QString problem;
        // A problem reading the accounts is printed as a note, and whatever accounts were returned
        // are still listed.
        const QList<CUserAccount> accounts = context.service.Accounts(&problem);
        if (!problem.isEmpty())
            PrintNote(problem);
        SCtlTable table{{QStringLiteral("Username"), QStringLiteral("Full name"),
                         QStringLiteral("Password")},
                        {QStringLiteral("name"), QStringLiteral("fullName"),
                         QStringLiteral("hasPassword")},
                        {}};
        for (const CUserAccount& account : accounts) {
            // People see whether a password is set, never the password.
            const QJsonValue password = context.json ? QJsonValue(!account.password.isEmpty())
                                                     : QJsonValue(account.password.isEmpty()
                                                                      ? QStringLiteral("(none)")
                                                                      : QStringLiteral("****"));
            table.rows.append({account.userName, account.fullName, password});
        }
        PrintTable(table, context.json);
        return kExitOk;
    }
    // The order is: name rules, duplicate check, leftover-mail note, then the password prompt.
    // This way every refusal comes before anything is typed.
    if (action == u"add" && words.size() == 2) {
        // Said before the password is asked for, which would be asked in vain.
        if (const QString reason = CheckAccountName(words[1]); !reason.isEmpty())
            return Refuse(reason);
        const QList<CUserAccount> accounts = context.service.Accounts();
        // FindAccount yields an index, or a negative value when there is no match. The message
        // quotes the existing account's name as stored.
        if (const qsizetype found = FindAccount(accounts, words[1]); found >= 0)
            return Refuse(QStringLiteral("An account named '%1' already exists.")
                              .arg(accounts[found].userName));
        // Mail left by an earlier account of this name: said before the password is asked.
        if (const qint64 left = context.service.LeftOverMessages(words[1]);
            left > 0 && !parsed.Has(startEmpty))
            PrintNote(QStringLiteral("larkspanctl: the mailbox folder of '%1' already holds %2 "
                                     "message(s), left by an earlier account of that name; the "
                                     "new account gets them (add --start-empty to set them "
                                     "aside instead).").arg(words[1]).arg(left));
        QString password;
        if (const int exit = ReadPassword(parsed.Has(fromStdin), &password); exit != kExitOk)
            return exit;
        return Report(context.service.AddAccount(
            CUserAccount(words[1], parsed.Value(fullName), password), parsed.Has(startEmpty)));
    }
    if (action == u"passwd" && words.size() == 2) {
        // Existence is checked before the password is read, so a missing account is reported
        // without a prompt.
        if (FindAccount(context.service.Accounts(), words[1]) < 0)
            return Refuse(QStringLiteral("There is no account '%1'.").arg(words[1]));
        QString password;
        if (const int exit = ReadPassword(parsed.Has(fromStdin), &password); exit != kExitOk)
            return exit;
        return Report(context.service.SetPassword(words[1], password));
    }
    // Remove does no check of its own. The service's answer, including for an unknown name, goes
    // straight to Report.
    if (action == u"remove" && words.size() == 2)
        return Report(context.service.RemoveAccount(words[1], parsed.Has(deleteMail)));
    // Any other combination is a usage error, for example "user add" with no name or "user list
    // extra".
    return UsageError(command, words.isEmpty()
                                   ? QStringLiteral("what to do is missing")
                                   : QStringLiteral("unexpected \"%1\"").arg(words.join(u' ')));
}
