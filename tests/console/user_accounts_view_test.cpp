// The User Accounts view driven as a user drives it, through its task links and its dialog:
// which names it takes, the admin account's protection, and an account's whole life with real
// mail clients (curl over SMTP and POP3): added, fetched from, renamed with its mail, deleted
// with its folder.
#include "accounts/account_store.h"
#include "console/command_ids.h"
#include "console/server_dlg.h"
#include "console/dialogs/user_account_dlg.h"
#include "console/views/user_accounts_view.h"
#include "console_test_support.h"
#include "base/setting_keys.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Types the queued accounts into the account dialogs one after another; a dialog opened when
// none is left is cancelled (so a refused account, which reopens the dialog, ends there).
struct SAccountTyping
{
    explicit SAccountTyping(SPrompts& prompts)
    {
        prompts.fillDialog = [this](QDialog& dialog) {
            auto* accountDialog = qobject_cast<CUserAccountDlg*>(&dialog);
            if (!accountDialog)
                return false;
            seen.append({accountDialog->windowTitle(), accountDialog->Account(),
                         accountDialog->UserNameEdit()->isEnabled()});
            if (typed.isEmpty())
                return false;
            const CUserAccount account = typed.takeFirst();
            if (accountDialog->UserNameEdit()->isEnabled())
                accountDialog->UserNameEdit()->setText(account.userName);
            accountDialog->PasswordEdit()->setText(account.password);
            accountDialog->FullNameEdit()->setText(account.fullName);
            return true;
        };
    }

    struct SSeen
    {
        QString caption;
        CUserAccount filled;   // what the dialog showed when it opened
        bool nameEnabled;
    };
    QList<CUserAccount> typed;
    QList<SSeen> seen;
};

void Select(CServerDlg& window, const QString& userName)
{
    window.UserAccountsView()->SelectAccount(userName);
}

QStringList StoredNames(CServerDlg& window)
{
    QStringList names;
    for (const CUserAccount& account : window.Engine().Settings().Accounts())
        names.append(account.userName);
    return names;
}

TEST(UserAccountsView, WhichNamesAreTakenAndWhyOthersAreNot)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    window.OnCommand(kCmdShowUserAccounts);
    SPrompts prompts;
    SAccountTyping typing(prompts);
    typing.typed = {{"bobby", "Bobby", "pw"}};
    window.OnCommand(kCmdAddUserAccount);
    ASSERT_EQ(StoredNames(window), (QStringList{"admin", "bobby"}));
    EXPECT_EQ(typing.seen[0].caption, "Add User Account");

    const struct
    {
        CUserAccount account;
        bool taken;
        const char* why;
    } cases[] = {
        {{"bob", "", "pw"}, true, "the start of an existing name"},
        {{"bobby2", "", "pw"}, true, "an existing name and more"},
        {{"first.last-x_y+z", "", "pw"}, true, "dots, hyphens, underscores and plus signs"},
        {{"BOBBY", "", "pw"}, false, "an existing name in capitals"},
        {{"Admin", "", "pw"}, false, "admin in capitals"},
        {{"../x", "", "pw"}, false, "a path"},
        {{".hidden", "", "pw"}, false, "a leading dot"},
        {{"bob smith", "", "pw"}, false, "a blank"},
        {{"DROP", "", "pw"}, false, "the server's own folder"},
        {{"", "", "pw"}, false, "no name"},
        {{"carol", "", ""}, false, "no password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        prompts.requests.clear();
        typing.seen.clear();
        const QStringList before = StoredNames(window);
        typing.typed = {c.account};
        window.OnCommand(kCmdAddUserAccount);
        if (c.taken) {
            EXPECT_EQ(StoredNames(window), before + QStringList{c.account.userName});
            EXPECT_TRUE(prompts.requests.isEmpty());
            EXPECT_TRUE(QDir(settings.dir.filePath("mail/") + c.account.userName).exists());
            continue;
        }
        // Refused with the reason, and the dialog opens again with what was typed.
        EXPECT_EQ(StoredNames(window), before);
        ASSERT_EQ(prompts.requests.size(), 1);
        EXPECT_EQ(prompts.requests[0].caption, "Add User Account");
        EXPECT_EQ(prompts.requests[0].text, window.Engine().Settings().AddAccount(c.account).text);
        ASSERT_EQ(typing.seen.size(), 2);
        EXPECT_EQ(typing.seen[1].filled, c.account);
    }

    // The list shows the stored accounts newest first, and the newest is selected.
    QStringList reversed = StoredNames(window);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(window.UserAccountsView()->ShownNames(), reversed);
    EXPECT_EQ(window.UserAccountsView()->List()->selectedItems().value(0)->text(0), "first.last-x_y+z");
}

TEST(UserAccountsView, TheAdminAccountKeepsItsNameAndCannotBeDeleted)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    // An admin account stored in capitals is the admin account all the same.
    ASSERT_TRUE(settings.store.WriteProfileBinary(
        Keys::kUserAccounts.section, Keys::kUserAccounts.entry,
        CAccountStore::EncodeAccounts({{"ADMIN", "Administrator", ""}, {"old name", "Old", "x"}})));
    CServerDlg window(settings.store);
    window.show();
    window.OnCommand(kCmdShowUserAccounts);
    SPrompts prompts;
    SAccountTyping typing(prompts);
    EXPECT_EQ(window.UserAccountsView()->ShownNames(), (QStringList{"old name", "ADMIN"}));

    Select(window, "ADMIN");
    window.OnCommand(kCmdDeleteUserAccount);
    ASSERT_EQ(prompts.requests.size(), 1);
    EXPECT_EQ(prompts.requests[0].text, "You can't delete the admin account!");
    EXPECT_EQ(prompts.requests[0].caption, "User Accounts");
    EXPECT_EQ(prompts.requests[0].icon, QMessageBox::Critical);
    EXPECT_EQ(StoredNames(window), (QStringList{"ADMIN", "old name"}));

    // Editing: the name is locked; an empty password is refused, a new one is stored.
    prompts.requests.clear();
    typing.typed = {{"ignored", "The Administrator", ""}, {"ignored", "The Administrator", "Secret"}};
    window.OnCommand(kCmdEditUserAccount);
    ASSERT_EQ(typing.seen.size(), 2);   // refused, then taken
    EXPECT_EQ(typing.seen[0].caption, "Edit User Account");
    EXPECT_FALSE(typing.seen[0].nameEnabled);
    EXPECT_EQ(typing.seen[0].filled, CUserAccount("ADMIN", "Administrator", ""));
    ASSERT_EQ(prompts.requests.size(), 1);
    EXPECT_EQ(prompts.requests[0].text, "The password cannot be empty.");
    EXPECT_EQ(window.Engine().Settings().Accounts()[0], CUserAccount("ADMIN", "The Administrator", "Secret"));
    EXPECT_TRUE(window.Engine().Authenticate("admin", "secret"));

    // A stored account whose name breaks today's rules still changes, as long as it keeps it.
    typing.seen.clear();
    Select(window, "old name");
    typing.typed = {{"old name", "Older", "y"}};
    window.OnCommand(kCmdEditUserAccount);
    EXPECT_EQ(window.Engine().Settings().Accounts()[1], CUserAccount("old name", "Older", "y"));
    EXPECT_TRUE(typing.seen[0].nameEnabled);
}

// Runs a real mail client and waits for it while the console's event loop runs; its output,
// when it succeeded.
QByteArray RunClient(const QStringList& arguments, bool* succeeded = nullptr)
{
    QProcess client;
    client.start(QStringLiteral("curl"), QStringList{"-sS", "--max-time", "60"} + arguments);
    EXPECT_TRUE(PumpUntil([&] { return client.state() == QProcess::NotRunning; }, 90000));
    const bool ok = client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    if (succeeded)
        *succeeded = ok;
    else if (!ok)
        ADD_FAILURE() << "curl " << arguments.join(' ').toStdString() << ": "
                      << client.readAllStandardError().constData();
    return ok ? client.readAllStandardOutput() : QByteArray();
}

TEST(UserAccountsView, AnAccountsLifeWithRealMailClients)
{
    SConsoleSettings settings;
    ASSERT_TRUE(settings.store.SaveStringArray(Keys::kLocalDomains.section, Keys::kLocalDomains.entry,
                                               Keys::kLocalDomains.sizeLimit, {"office.test"}));
    CServerDlg window(settings.store);
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().IsRunning(); }));
    window.OnCommand(kCmdShowUserAccounts);
    SPrompts prompts;
    SAccountTyping typing(prompts);
    const QString mail = settings.dir.filePath("mail/");
    const QString smtp = QStringLiteral("smtp://127.0.0.1:%1").arg(settings.smtpPort);
    const QString pop3 = QStringLiteral("pop3://127.0.0.1:%1/1").arg(settings.pop3Port);

    typing.typed = {{"bob", "Bob", "s3cret"}};
    window.OnCommand(kCmdAddUserAccount);
    ASSERT_TRUE(QDir(mail + "bob").exists());

    QTemporaryDir work;
    QFile message(work.filePath("message.txt"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    message.write("From: anna@example.test\r\nTo: bob@office.test\r\nSubject: Must show\r\n\r\n"
                  "Hello Bob.\r\n");
    message.close();
    RunClient({smtp, "--mail-from", "anna@example.test", "--mail-rcpt", "bob@office.test", "-T",
               message.fileName()});
    ASSERT_TRUE(PumpUntil([&] { return QDir(mail + "bob").entryList({"*.eml"}, QDir::Files).size() == 1; }));
    const QByteArray fetched = RunClient({pop3, "-u", "bob:s3cret"});
    EXPECT_TRUE(fetched.contains("Subject: Must show")) << fetched.constData();

    // Renamed: the same message is served under the new name.
    Select(window, "bob");
    typing.typed = {{"robert", "Robert", "s3cret"}};
    window.OnCommand(kCmdEditUserAccount);
    EXPECT_EQ(StoredNames(window), (QStringList{"admin", "robert"}));
    EXPECT_FALSE(QDir(mail + "bob").exists());
    EXPECT_EQ(RunClient({pop3, "-u", "robert:s3cret"}), fetched);
    bool oldNameWorks = true;
    RunClient({pop3, "-u", "bob:s3cret"}, &oldNameWorks);
    EXPECT_FALSE(oldNameWorks);

    // Cancelled at the question, the account stays; deleted with its messages, its folder goes.
    Select(window, "robert");
    prompts.button = QMessageBox::Cancel;
    window.OnCommand(kCmdDeleteUserAccount);
    EXPECT_EQ(StoredNames(window), (QStringList{"admin", "robert"}));
    prompts.requests.clear();
    prompts.button = QMessageBox::Yes;
    window.OnCommand(kCmdDeleteUserAccount);
    ASSERT_EQ(prompts.requests.size(), 1);
    EXPECT_EQ(prompts.requests[0].text, "Do you also want to remove all messages for this user?");
    EXPECT_EQ(prompts.requests[0].caption, "Delete User Account");
    EXPECT_EQ(StoredNames(window), QStringList{"admin"});
    EXPECT_EQ(window.UserAccountsView()->ShownNames(), QStringList{"admin"});
    EXPECT_FALSE(QDir(mail + "robert").exists());

    // A folder that holds more than messages keeps the rest, and the failure is said.
    ASSERT_TRUE(window.Engine().Settings().AddAccount({"dave", "", "pw"}).ok);
    for (const char* name : {"1.eml", "notes.txt"}) {
        QFile file(mail + "dave/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    window.UserAccountsView()->Reload();
    Select(window, "dave");
    prompts.requests.clear();
    window.OnCommand(kCmdDeleteUserAccount);
    ASSERT_EQ(prompts.requests.size(), 2);
    EXPECT_EQ(prompts.requests[1].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.requests[1].caption, "Delete User Account");
    EXPECT_TRUE(prompts.requests[1].text.contains("Directory not empty")) << prompts.requests[1].text.toStdString();
    EXPECT_EQ(StoredNames(window), QStringList{"admin"});
    EXPECT_EQ(QDir(mail + "dave").entryList(QDir::Files), QStringList{"notes.txt"});
}

} // namespace
