// The account store: its stored form, password checks, the mailbox folders and their counts.
#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "base/list_archive.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Each test gets its own temporary folder holding the settings file and the mail folder; errors
// the settings store reports go into errors, so a test can count them.
class AccountStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString mail = dir.path() + QStringLiteral("/mail/");
    CSettingsStore settings{dir.path() + QStringLiteral("/larkspan.ini")};
    QStringList errors;

    void SetUp() override
    {
        settings.SetErrorSink([this](const QString& text) { errors.append(text); });
    }

    CAccountStore MakeStore()
    {
        // The store is handed the mail folder through a callback that returns the fixture's path.
        return CAccountStore(settings, [this] { return mail; });
    }

    QByteArray StoredValue() const
    {
        // Reads the account list back as raw bytes from the settings entry the store writes, so
        // the stored form itself can be checked.
        QByteArray bytes;
        settings.GetProfileBinary(Keys::kUserAccounts.section, Keys::kUserAccounts.entry, &bytes);
        return bytes;
    }

    // Sizes the file with resize instead of writing it, so even a size of several gigabytes costs
    // no writing; a failed ASSERT here ends only this helper, not the test.
    void WriteFile(const QString& path, qint64 size = 10)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_TRUE(file.resize(size));
    }
};

// With nothing stored yet, LoadAccounts reports false but still creates the built-in admin
// account, stores it and makes its folder.
TEST_F(AccountStoreTest, FirstStartCreatesTheBuiltInAccount)
{
    CAccountStore store = MakeStore();
    EXPECT_FALSE(store.LoadAccounts());
    EXPECT_EQ(store.Accounts(),
              QList<CUserAccount>({CUserAccount("admin", "Administrator", QString())}));
    // The stored form is compared byte for byte, 23 bytes in all, so any change to the format
    // shows up here.
    EXPECT_EQ(StoredValue(), QByteArray("\x01\x00\x05" "admin" "\x0D" "Administrator" "\x00", 23));
    EXPECT_TRUE(FileExists(mail + QStringLiteral("admin"), true));

    // The built-in account has no password, and so cannot log in until one is set.
    EXPECT_EQ(store.AccountsWithoutPassword(), QStringList{"admin"});
    // An empty password never logs in, not even for an account whose password is empty; an unknown
    // name fails the same way.
    EXPECT_FALSE(store.Authenticate(QStringLiteral("ADMIN"), QString()));
    EXPECT_FALSE(store.Authenticate(QStringLiteral("admin"), QStringLiteral("x")));
    EXPECT_FALSE(store.Authenticate(QStringLiteral("nobody"), QString()));

    store.RebuildAccounts({CUserAccount("admin", "Administrator", "Secret"),
                           CUserAccount("Bob", "Bob B", "pw")});
    ASSERT_TRUE(store.SaveAccounts());
    // Both the name and the password match here in any letter case: Admin with sECRET logs in
    // against the stored Secret.
    EXPECT_TRUE(store.Authenticate(QStringLiteral("Admin"), QStringLiteral("sECRET")));
    EXPECT_FALSE(store.Authenticate(QStringLiteral("admin"), QString()));

    // The next start reads the list back and makes the new account's folder.
    CAccountStore again = MakeStore();
    // The second store reads what SaveAccounts wrote, so LoadAccounts now reports true.
    EXPECT_TRUE(again.LoadAccounts());
    EXPECT_EQ(again.GetAccountCount(), 2);
    EXPECT_TRUE(again.Authenticate(QStringLiteral("bob"), QStringLiteral("PW")));
    // The folder takes the name's letter case as stored, Bob rather than bob.
    EXPECT_TRUE(FileExists(mail + QStringLiteral("Bob"), true));
}

TEST_F(AccountStoreTest, ListsTooLargeOrGarbledAreNeitherSavedNorLoaded)
{
    CAccountStore store = MakeStore();
    store.LoadAccounts();
    const QByteArray before = StoredValue();

    // Each of these accounts takes 3 + 3 * 254 bytes: six of them pass 4096 bytes.
    QList<CUserAccount> big;
    // Six accounts at 765 bytes each come to 4590 bytes, already past 4096 before the admin entry
    // is counted.
    for (int i = 0; i < 6; ++i)
        big.append(CUserAccount(QString(254, QChar(u'a' + i)), QString(254, u'f'), QString(254, u'p')));
    big.prepend(CUserAccount("admin", "Administrator", ""));
    store.RebuildAccounts(big);
    // The refused save leaves the stored value exactly as it was and reports one error through the
    // sink.
    EXPECT_FALSE(store.SaveAccounts());
    EXPECT_EQ(StoredValue(), before);
    EXPECT_EQ(errors.size(), 1);

    CAccountStore restarted = MakeStore();
    restarted.LoadAccounts();
    // A fresh store finds only the earlier one-account list, since the big list never reached the
    // settings.
    EXPECT_EQ(restarted.GetAccountCount(), 1);

    // A value cut short: no account, and no built-in one either.
    settings.WriteProfileBinary(Keys::kUserAccounts.section, Keys::kUserAccounts.entry,
                                before.left(10));
    // Cut to its first 10 bytes, the value fails to load; unlike the first start no built-in
    // account is made, so even admin with no password cannot log in.
    CAccountStore garbled = MakeStore();
    EXPECT_FALSE(garbled.LoadAccounts());
    EXPECT_EQ(garbled.GetAccountCount(), 0);
    EXPECT_FALSE(garbled.Authenticate(QStringLiteral("admin"), QString()));
}

// Only files ending in .eml inside an account's folder count as messages: a folder with such a
// name, other files and files loose in the mail root are left out, and an account without a folder
// adds nothing.
TEST_F(AccountStoreTest, CountsTakeOnlyMessageFilesAndAre64Bit)
{
    CAccountStore store = MakeStore();
    store.LoadAccounts();
    store.RebuildAccounts({CUserAccount("admin", "", ""), CUserAccount("bob", "", ""),
                           CUserAccount("ghost", "", "")});
    QDir().mkpath(mail + QStringLiteral("admin/sub.eml"));      // a folder: not counted
    QDir().mkpath(mail + QStringLiteral("BOB"));                // another letter case
    WriteFile(mail + QStringLiteral("admin/1.eml"), 100);
    WriteFile(mail + QStringLiteral("admin/notes.txt"), 1000);
    // 5 << 30 is 5368709120 bytes, beyond 32 bits, so the expected total of 5368709220 holds only
    // if the sum is kept in 64 bits.
    WriteFile(mail + QStringLiteral("BOB/2.eml"), 5LL << 30);   // sparse, 5 GiB
    WriteFile(mail + QStringLiteral("orphan.eml"), 1);

    // The two counted files are admin/1.eml and BOB/2.eml, the second found although the folder's
    // letter case differs from the account bob.
    EXPECT_EQ(store.CountStoredMessages(), 2);
    EXPECT_EQ(store.GetMailboxDiskUsage(), (5LL << 30) + 100);
}

// RemoveMailbox deletes the messages but leaves the folder when anything else remains, and reports
// the system's text for a folder that is not empty.
TEST_F(AccountStoreTest, RemovingAMailboxKeepsOtherFiles)
{
    CAccountStore store = MakeStore();
    store.LoadAccounts();
    ASSERT_TRUE(store.CreateMailboxFolder(QStringLiteral("carol")));
    const QString folder = mail + QStringLiteral("carol/");
    WriteFile(folder + QStringLiteral("1.eml"));
    WriteFile(folder + QStringLiteral("keep.txt"));

    QString error;
    // CAROL finds the folder carol despite the letter case; the .eml file goes while keep.txt
    // stays.
    EXPECT_FALSE(store.RemoveMailbox(QStringLiteral("CAROL"), &error));
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOTEMPTY)));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"keep.txt"}));

    QFile::remove(folder + QStringLiteral("keep.txt"));
    EXPECT_TRUE(store.RemoveMailbox(QStringLiteral("carol"), &error));
    EXPECT_FALSE(FileExists(folder, true));
    // A name such as .. is refused and no folder is made for it.
    EXPECT_FALSE(store.CreateMailboxFolder(QStringLiteral("..")));
}

TEST(MailFolders, DirectoryTreeAndMailboxLookup)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/new/mail");
    // A path ending in "/" creates the missing parents and itself, and reports false.
    EXPECT_FALSE(CreateDirectoryTree(root + QStringLiteral("/admin/")));
    EXPECT_TRUE(FileExists(root + QStringLiteral("/admin"), true));
    // Without the trailing slash the folder is made and true returned; a second call on the
    // existing folder reports false.
    EXPECT_TRUE(CreateDirectoryTree(root + QStringLiteral("/Bob")));
    EXPECT_FALSE(CreateDirectoryTree(root + QStringLiteral("/Bob")));
    // With false, FileExists asks for a plain file, so the folder Bob does not pass.
    EXPECT_FALSE(FileExists(root + QStringLiteral("/Bob"), false));

    const struct {
        const char* user;
        QString folder;
    } cases[] = {
        {"bob", root + QStringLiteral("/Bob")},
        {"Bob", root + QStringLiteral("/Bob")},
        {"ADMIN", root + QStringLiteral("/admin")},
        {"carol", root + QStringLiteral("/carol")},   // none yet: the name as given
        {"..", QString()},
        {".", QString()},
        {"", QString()},
        {"a/b", QString()},
        {"a\\b", QString()},
        {"Queue", QString()},
    };
    // The root is given with a doubled trailing slash and the result still has one slash before
    // the name. Existing folders match in any letter case and come back as spelled on disk, a
    // missing folder comes back under the name as asked, and names that could leave the root or
    // name a server folder give an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(FindMailboxFolder(root + QStringLiteral("//"), c.user), c.folder) << c.user;
    // File names end at a zero character: this name would stand for Bob's folder.
    EXPECT_EQ(FindMailboxFolder(root, QStringLiteral("bob") + QChar(0) + QStringLiteral("x")),
              QString());
}

// Loading keeps both stored accounts, but only the clean name gets a folder.
TEST_F(AccountStoreTest, AStoredNameWithAZeroCharacterGetsNoFolder)
{
    // A stored list (hand-edited or damaged) with the names "Bob" and "bob", a zero, "x".
    CArchiveWriter writer;
    // Writes the list the way the store reads it: a count, then a name, a full name and a password
    // for each account.
    writer.WriteCount(2);
    // The explicit length of 5 keeps the zero and the x after bob, which a plain C string would
    // cut off.
    for (const QByteArray& name : {QByteArray("Bob"), QByteArray("bob\0x", 5)}) {
        writer.WriteText(name);
        writer.WriteText(QByteArray("full name"));
        writer.WriteText(QByteArray("pw"));
    }
    ASSERT_TRUE(settings.WriteProfileBinary(Keys::kUserAccounts.section, Keys::kUserAccounts.entry,
                                            writer.Data()));
    CAccountStore store = MakeStore();
    ASSERT_TRUE(store.LoadAccounts());
    EXPECT_EQ(store.GetAccountCount(), 2);
    // Only Bob's folder exists: the name with the zero would map onto the same folder and is given
    // none.
    EXPECT_EQ(QDir(mail).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Bob"}));
}

} // namespace
