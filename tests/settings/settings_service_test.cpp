// The settings interface without a running server, as larkspanctl uses it: what each setting
// accepts, the rules of the lists and of the accounts, and that a refused change leaves the
// settings file as it was, byte for byte.
#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "base/list_archive.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "settings/settings_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString kLater = QStringLiteral("Takes effect at the next reload or start.");

class SettingsServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(store.WriteProfileString(Keys::kSettings, Keys::kMailFolder, mail));
    }

    QByteArray File() const
    {
        QFile file(store.IniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Expects `result` refused with a reason and the settings file unchanged.
    void ExpectRefused(const SChangeResult& result, const QByteArray& before, const char* what)
    {
        EXPECT_FALSE(result.ok) << what;
        EXPECT_FALSE(result.text.isEmpty()) << what;
        EXPECT_EQ(File(), before) << what << ": " << result.text.toStdString();
    }

    QStringList Folders() const
    {
        return QDir(mail).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
    QString mail = dir.path() + QStringLiteral("/mail/");
    CSettingsStore store{dir.path() + QStringLiteral("/larkspan.ini")};
    CSettingsService service{store};
};

TEST_F(SettingsServiceTest, EverySettingIsCheckedAgainstItsRange)
{
    const struct
    {
        const char* name;
        QString value;
        const char* stored;   // null: refused
    } cases[] = {
        {"Port", "2110", "2110"},
        {"Port", " 1110 ", "1110"},
        {"Port", "1", "1"},
        {"Port", "65535", "65535"},
        {"Port", "0", nullptr},
        {"Port", "65536", nullptr},
        {"Port", "-1", nullptr},
        {"Port", "1e3", nullptr},
        {"Port", "", nullptr},
        {"SmtpPort", "65535", nullptr},   // the POP3 port just set
        {"SmtpPort", "2525", "2525"},
        {"SmtpsPort", "465", "465"},
        {"SmtpsPort", "0", "0"},
        {"SmtpsPort", "65536", nullptr},
        {"SmtpsPort", "2525", nullptr},   // the SMTP port
        {"Pop3sPort", "995", "995"},
        {"SmtpsPort", "995", nullptr},    // the POP3S port
        {"SmtpsPort", "465", "465"},
        {"AuthRequiresTls", "1", "1"},
        {"AuthRequiresTls", "2", nullptr},
        {"MaxMessageSize", "10485760", "10485760"},
        {"MaxMessageSize", "-1", nullptr},
        {"TlsCertificate", "server.crt", nullptr},
        {"TlsCertificate", "/etc/ssl/certs/mail.pem", "/etc/ssl/certs/mail.pem"},
        {"TlsPrivateKey", "", ""},
        {"ConnectionsLimit", "0", nullptr},
        {"ConnectionsLimit", "10000", "10000"},
        {"ConnectionsLimit", "10001", nullptr},
        {"Timeout", "86400", "86400"},
        {"Timeout", "86401", nullptr},
        {"RelayTimeout", "3600", "3600"},
        {"RelayTimeout", "3601", nullptr},
        {"MaxRecipients", "0", "0"},
        {"MaxRecipients", "10001", nullptr},
        {"MaxLogEntries", "0", nullptr},
        {"MaxLogEntries", "1000000", "1000000"},
        {"LogLevel", "3", "3"},
        {"LogLevel", "4", nullptr},
        {"IPFilterMode", "2", "2"},
        {"IPFilterMode", "3", nullptr},
        {"ipfiltermode", "1", "1"},   // names without regard to case
        {"AuthLocal", "yes", "1"},
        {"AuthLocal", "2", nullptr},
        {"AutoStart", "off", "0"},
        {"MailFolder", "", nullptr},
        {"MailFolder", "relative/mail", nullptr},
        {"LogPath", "logs", nullptr},
        {"LogPath", "", ""},
        {"ServerID", "two\nlines", nullptr},
        {"HostName", "mail.example.com", "mail.example.com"},
        {"HostName", "not a host", nullptr},
        {"DNSServer", "127.0.0.1:5353", "127.0.0.1:5353"},
        {"DNSServer", "127.0.0.1:99999", nullptr},
        {"DNSServer", "", ""},
        {"CatchAllAccount", "nobody", nullptr},   // no such account
        {"CatchAllAccount", "ADMIN", "ADMIN"},    // the built-in account, in any letter case
        {"RemoteIP/WebSite", "ftp://example.com/", nullptr},
        {"remoteip/website", "http://127.0.0.1:8080/ip", "http://127.0.0.1:8080/ip"},
        {"RemoteIP/Password", "p w", "p w"},
        {"NoSuchKey", "1", nullptr},
        {"Settings/NoSuchKey", "1", nullptr},
    };
    for (const auto& c : cases) {
        const QByteArray before = File();
        const SChangeResult result = service.SetValue(c.name, c.value);
        const std::string label = std::string(c.name) + "=" + c.value.toStdString();
        if (!c.stored) {
            ExpectRefused(result, before, label.c_str());
            continue;
        }
        EXPECT_TRUE(result.ok) << label << ": " << result.text.toStdString();
        EXPECT_EQ(result.text, kLater) << label;
        const SSettingInfo* setting = FindSetting(c.name);
        ASSERT_NE(setting, nullptr) << label;
        EXPECT_EQ(service.Value(*setting), QString::fromUtf8(c.stored)) << label;
        EXPECT_TRUE(service.IsStored(*setting)) << label;
    }
    // Nothing writes defaults back.
    EXPECT_FALSE(service.IsStored(*FindSetting("ScanInterval")));
    EXPECT_EQ(service.Value(*FindSetting("ScanInterval")), "60");
}

TEST_F(SettingsServiceTest, SeveralValuesAreCheckedTogetherBeforeAnyIsStored)
{
    ASSERT_TRUE(service.SetValue("Port", "110").ok);
    ASSERT_TRUE(service.SetValue("SmtpPort", "25").ok);
    // Alone, either half of a swap is refused; together they are one change.
    QByteArray before = File();
    ExpectRefused(service.SetValue("Port", "25"), before, "the SMTP port");
    EXPECT_EQ(service.CheckValues({{"Port", "25"}, {"SmtpPort", "110"}}), "");
    EXPECT_TRUE(service.SetValues({{"Port", "25"}, {"SmtpPort", "110"}}).ok);
    EXPECT_EQ(service.Value(*FindSetting("Port")), "25");
    EXPECT_EQ(service.Value(*FindSetting("SmtpPort")), "110");

    // One refused value refuses them all, whatever its place.
    before = File();
    ExpectRefused(service.SetValues({{"Timeout", "60"}, {"Port", "70000"}}), before, "a bad port last");
    ExpectRefused(service.SetValues({{"Port", "2110"}, {"SmtpPort", "2110"}}), before, "the same port twice");
    EXPECT_NE(service.CheckValues({{"NoSuchKey", "1"}}), "");
}

TEST_F(SettingsServiceTest, ListRules)
{
    const EList domains = EList::LocalDomains;
    EXPECT_TRUE(service.AddEntry(domains, "example.com").ok);
    EXPECT_TRUE(service.AddEntry(domains, "office").ok);
    QByteArray before = File();
    ExpectRefused(service.AddEntry(domains, "EXAMPLE.com"), before, "duplicate in other case");
    ExpectRefused(service.AddEntry(domains, "bad domain"), before, "not a domain");
    ExpectRefused(service.AddEntry(domains, ""), before, "empty");
    ExpectRefused(service.EditEntry(domains, "office", "Example.COM"), before, "edit to another row");
    ExpectRefused(service.EditEntry(domains, "nowhere.test", "x.test"), before, "edit unknown");
    ExpectRefused(service.RemoveEntry(domains, "nowhere.test"), before, "remove unknown");
    // Edit compares with the other rows only: a change of letter case is stored.
    const SChangeResult edited = service.EditEntry(domains, "example.com", "Example.com");
    EXPECT_TRUE(edited.ok) << edited.text.toStdString();
    EXPECT_EQ(edited.text, kLater);
    EXPECT_EQ(service.Entries(domains), (QStringList{"Example.com", "office"}));
    // Removing by another letter case finds the row; the last row removed leaves an empty list.
    EXPECT_TRUE(service.RemoveEntry(domains, "EXAMPLE.COM").ok);
    EXPECT_TRUE(service.RemoveEntry(domains, "office").ok);
    QByteArray image;
    ASSERT_TRUE(store.GetProfileBinary(Keys::kLocalDomains.section, Keys::kLocalDomains.entry, &image));
    EXPECT_EQ(image, EncodeStringArray({}));

    // Two-column entries: both columns make the identity; a stored entry's second "|" and
    // what follows it are dropped when the entry is changed.
    const EList forward = EList::ForwardRules;
    ASSERT_TRUE(store.SaveStringArray(Keys::kForwardRules.section, Keys::kForwardRules.entry,
                                      8192, {"old@a.test|new@b.test|extra"}));
    EXPECT_EQ(SplitEntry(forward, service.Entries(forward)[0]), (QStringList{"old@a.test", "new@b.test"}));
    EXPECT_TRUE(service.AddEntry(forward, "*@a.test|*@b.test").ok);
    EXPECT_TRUE(service.AddEntry(forward, "*@a.test|*@c.test").ok);
    before = File();
    ExpectRefused(service.AddEntry(forward, "*@A.test|*@B.TEST"), before, "same two columns");
    ExpectRefused(service.AddEntry(forward, "x@a.test"), before, "no second column");
    ExpectRefused(service.AddEntry(forward, "a b@a.test|x@b.test"), before, "space in an address");
    ExpectRefused(service.AddEntry(forward, "x@a.test|y@b.test|z"), before, "a third column");
    ExpectRefused(service.AddEntry(forward, QStringList{"x|y@a.test", "z@b.test"}), before,
                  "a bar inside a column");
    EXPECT_TRUE(service.EditEntry(forward, "old@a.test|new@b.test|extra", "old@a.test|new2@b.test").ok);
    EXPECT_EQ(service.Entries(forward),
              (QStringList{"old@a.test|new2@b.test", "*@a.test|*@b.test", "*@a.test|*@c.test"}));

    // Predefined mail servers: a domain or "*", a host with an optional port, and a login
    // (user and password together) and a pinned fingerprint, both optional. An entry without
    // a login is stored in two fields, as it always was; the password is never repeated.
    const EList mx = EList::PredefinedServers;
    const QString pin = QString(64, u'a');
    EXPECT_TRUE(service.AddEntry(mx, "example.com|127.0.0.1:2525").ok);
    EXPECT_TRUE(service.AddEntry(mx, QStringList{"*", "smarthost.example.net", "", "", ""}).ok);
    EXPECT_TRUE(service.AddEntry(mx, QStringList{"office.test", "smtp.isp.test:587", "me", " pass word ", pin}).ok);
    EXPECT_TRUE(service.AddEntry(mx, "pinned.test|mx.pinned.test|||AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                     "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89").ok);
    before = File();
    ExpectRefused(service.AddEntry(mx, "other.com|127.0.0.1:0"), before, "bad port");
    ExpectRefused(service.AddEntry(mx, "bad_domain|127.0.0.1"), before, "bad domain");
    ExpectRefused(service.AddEntry(mx, "a.test|smtp.isp.test|me"), before, "a user without a password");
    ExpectRefused(service.AddEntry(mx, "a.test|smtp.isp.test||pw"), before, "a password without a user");
    ExpectRefused(service.AddEntry(mx, "a.test|smtp.isp.test|me|pw|AB:CD"), before, "a short fingerprint");
    ExpectRefused(service.AddEntry(mx, "a.test|smtp.isp.test|me|pw||x"), before, "a sixth field");
    const SChangeResult bar = service.AddEntry(mx, QStringList{"a.test", "smtp.isp.test", "me", "p|w", ""});
    ExpectRefused(bar, before, "a bar in the password");
    EXPECT_FALSE(bar.text.contains("p|w")) << bar.text.toStdString();
    // The same domain and server with another login is the same entry; the message hides the
    // stored password.
    const SChangeResult again = service.AddEntry(mx, "OFFICE.test|smtp.isp.test:587|you|other");
    ExpectRefused(again, before, "the same server again");
    EXPECT_EQ(again.text, "'office.test|smtp.isp.test:587|me|****|" + pin
                              + "' is already in the list of predefined mail servers.");
    // An edit stores all five fields as given: a login can be changed or taken away.
    EXPECT_TRUE(service.EditEntry(mx, "example.com|127.0.0.1:2525",
                                  QStringList{"example.com", "127.0.0.1:2525", "you", "pw2", ""}).ok);
    EXPECT_TRUE(service.EditEntry(mx, "office.test|smtp.isp.test:587", QStringList{"office.test", "smtp.isp.test:587"}).ok);
    EXPECT_EQ(service.Entries(mx).mid(0, 3),
              (QStringList{"example.com|127.0.0.1:2525|you|pw2", "*|smarthost.example.net",
                           "office.test|smtp.isp.test:587"}));

    // The IP filter: its two addresses make the identity, so a new description alone is stored.
    const EList filter = EList::IpFilter;
    EXPECT_TRUE(service.AddEntry(filter, "office|10.0.0.1|").ok);
    EXPECT_TRUE(service.AddEntry(filter, "lan|192.168.1.10|192.168.1.20").ok);
    before = File();
    ExpectRefused(service.AddEntry(filter, "again|10.0.0.1|10.0.0.1"), before, "same address");
    ExpectRefused(service.AddEntry(filter, "bad|10.0.0.300|"), before, "bad address");
    ExpectRefused(service.AddEntry(filter, "a,b|10.0.0.2|"), before, "comma in the description");
    ExpectRefused(service.AddEntry(filter, "back|10.0.0.9|10.0.0.1"), before, "range backwards");
    EXPECT_TRUE(service.EditEntry(filter, "office|10.0.0.1|10.0.0.1", "front desk|10.0.0.1|").ok);
    EXPECT_EQ(service.Entries(filter),
              (QStringList{"front desk|10.0.0.1|10.0.0.1", "lan|192.168.1.10|192.168.1.20"}));
    EXPECT_TRUE(service.RemoveEntry(filter, "|192.168.1.10|192.168.1.20").ok);
}

TEST_F(SettingsServiceTest, RefusalsNameKeysAndStoredEntriesUnlessCaptionsAndListedFormsAreAsked)
{
    ASSERT_TRUE(service.SetValue("SmtpPort", "2525").ok);
    ASSERT_TRUE(service.AddEntry(EList::IpFilter, QStringList{"office", "10.0.0.1", ""}).ok);
    ASSERT_TRUE(service.AddEntry(EList::IpFilter, QStringList{"", "10.0.1.1", "10.0.1.9"}).ok);
    ASSERT_TRUE(service.AddEntry(EList::ForwardRules, "a@x.test|b@y.test").ok);
    ASSERT_TRUE(service.AddEntry(EList::PredefinedServers, QStringList{"p.test", "mx.p.test:465", "me", "secret", ""}).ok);
    const struct
    {
        std::function<SChangeResult()> change;
        QString byKey;       // larkspanctl's words: what its user types
        QString byCaption;   // the console's words: what its user sees
    } cases[] = {
        {[&] { return service.SetValue("SmtpPort", "100000"); },
         "'SmtpPort' must be a whole number from 1 to 65535.", "SMTP Port must be a whole number from 1 to 65535."},
        {[&] { return service.SetValue("Port", "2525"); },
         "The POP3 and SMTP ports must differ.", "The POP3 and SMTP ports must differ."},
        {[&] { return service.SetValue("SmtpsPort", "2525"); },
         "Port 2525 is taken by \"SmtpPort\" already.", "Port 2525 is taken by \"SMTP Port\" already."},
        {[&] { return service.SetValue("ServerID", "a\nb"); },
         "'ServerID' cannot contain line breaks or other control characters.",
         "'ServerID' cannot contain line breaks or other control characters."},   // no caption given
        {[&] { return service.AddEntry(EList::IpFilter, QStringList{"again", "10.0.0.1", ""}); },
         "'office|10.0.0.1|10.0.0.1' is already in the list of IP filter.",
         "'10.0.0.1 (office)' is already in the list of IP filter."},
        {[&] { return service.AddEntry(EList::IpFilter, QStringList{"", "10.0.1.1", "10.0.1.9"}); },
         "'|10.0.1.1|10.0.1.9' is already in the list of IP filter.",
         "'10.0.1.1 to 10.0.1.9' is already in the list of IP filter."},
        {[&] { return service.RemoveEntry(EList::IpFilter, "|10.9.9.9|10.9.9.9"); },
         "'|10.9.9.9|10.9.9.9' is not in the list of IP filter.", "'10.9.9.9' is not in the list of IP filter."},
        {[&] { return service.AddEntry(EList::ForwardRules, "A@x.test|B@y.test"); },
         "'a@x.test|b@y.test' is already in the list of forward rules.",
         "'a@x.test \u2192 b@y.test' is already in the list of forward rules."},
        {[&] { return service.AddEntry(EList::PredefinedServers, "p.test|mx.p.test:465"); },
         "'p.test|mx.p.test:465|me|****' is already in the list of predefined mail servers.",
         "'p.test \u2192 mx.p.test:465 (me)' is already in the list of predefined mail servers."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.change().text, c.byKey);
    service.SetCaption("SmtpPort", "SMTP Port");
    service.SetEntriesAsListed(true);
    for (const auto& c : cases)
        EXPECT_EQ(c.change().text, c.byCaption);
}

TEST_F(SettingsServiceTest, AListOverItsLimitIsRefusedAndNothingChanges)
{
    // Blocked senders take less than 4096 bytes: 16 entries of 254 characters (2 + 16 * 255
    // bytes) fit, a 17th does not.
    auto entry = [](int i) { return QString(250, QChar(u'a' + i)) + QStringLiteral("@x.t"); };
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(service.AddEntry(EList::BlockedSenders, entry(i)).ok) << i;
    const QByteArray before = File();
    const SChangeResult result = service.AddEntry(EList::BlockedSenders, entry(16));
    ExpectRefused(result, before, "over the limit");
    EXPECT_EQ(result.text, "The list of blocked senders is full: its stored form would take 4337 "
                           "bytes, and the limit is 4095 bytes.");
    EXPECT_EQ(service.Entries(EList::BlockedSenders).size(), 16);
}

TEST_F(SettingsServiceTest, ChangesOfAnotherProgramAreKept)
{
    // A second program on the same file changes the list between two changes of this one.
    CSettingsStore otherStore(store.IniPath());
    CSettingsService other(otherStore);
    EXPECT_TRUE(service.AddEntry(EList::LocalDomains, "one.test").ok);
    EXPECT_TRUE(other.AddEntry(EList::LocalDomains, "two.test").ok);
    EXPECT_TRUE(service.AddEntry(EList::LocalDomains, "three.test").ok);
    EXPECT_TRUE(other.AddAccount({"bob", "", "pw"}).ok);
    EXPECT_TRUE(service.AddAccount({"carol", "", "pw"}).ok);
    EXPECT_EQ(service.Entries(EList::LocalDomains), (QStringList{"one.test", "two.test", "three.test"}));
    EXPECT_EQ(other.Accounts().size(), 3);
}

TEST_F(SettingsServiceTest, AccountRules)
{
    // Without a stored list the built-in account is there, as the server makes it.
    ASSERT_EQ(service.Accounts(), QList<CUserAccount>({{"admin", "Administrator", ""}}));
    EXPECT_TRUE(service.AddAccount({"bobby", "Bobby", "pw"}).ok);
    // A name that is the start of another is a name of its own.
    const SChangeResult bob = service.AddAccount({"bob", "Bob", "pw"});
    EXPECT_TRUE(bob.ok) << bob.text.toStdString();
    EXPECT_EQ(bob.text, kLater);
    EXPECT_EQ(Folders(), (QStringList{"bob", "bobby"}));

    const QByteArray before = File();
    const struct
    {
        CUserAccount account;
        const char* why;
    } refused[] = {
        {{"BOB", "", "pw"}, "duplicate in other case"},
        {{"Admin", "", "pw"}, "admin in capitals"},
        {{"../x", "", "pw"}, "unsafe name"},
        {{".hidden", "", "pw"}, "leading dot"},
        {{"Queue", "", "pw"}, "the server's own folder"},
        {{"carol", "", ""}, "empty password"},
        {{"carol", "a\nb", "pw"}, "line break in the full name"},
    };
    for (const auto& c : refused)
        ExpectRefused(service.AddAccount(c.account), before, c.why);
    ExpectRefused(service.SetPassword("admin", ""), before, "empty password");
    ExpectRefused(service.SetPassword("nobody", "pw"), before, "unknown account");
    ExpectRefused(service.EditAccount("admin", {"root", "Administrator", "pw"}), before, "admin renamed");
    ExpectRefused(service.EditAccount("bob", {"BOBBY", "Bob", "pw"}), before, "rename onto another");
    ExpectRefused(service.RemoveAccount("ADMIN", false), before, "admin removed");
    ExpectRefused(service.RemoveAccount("nobody", false), before, "unknown account");
    EXPECT_EQ(service.RemoveAccount("Admin", true).text, "You can't delete the admin account!");
    EXPECT_EQ(Folders(), (QStringList{"bob", "bobby"}));

    EXPECT_TRUE(service.SetPassword("ADMIN", "secret").ok);
    EXPECT_EQ(service.Accounts()[0], CUserAccount("admin", "Administrator", "secret"));

    // Accounts stored before the name rules still load and can be changed.
    QList<CUserAccount> stored = service.Accounts();
    stored.append({"old name", "Old", "x"});
    ASSERT_TRUE(store.WriteProfileBinary(Keys::kUserAccounts.section, Keys::kUserAccounts.entry,
                                         CAccountStore::EncodeAccounts(stored)));
    EXPECT_TRUE(service.SetPassword("old name", "y").ok);
    EXPECT_TRUE(service.RemoveAccount("old name", false).ok);
}

// A password set through the interface is compared exactly; one stored before keeps its match
// without regard to case until it is next set, so that an upgrade locks nobody out.
TEST_F(SettingsServiceTest, PasswordsSetNowCompareExactlyAndStoredOnesUntilSetAgain)
{
    ASSERT_TRUE(store.WriteProfileBinary(
        Keys::kUserAccounts.section, Keys::kUserAccounts.entry,
        CAccountStore::EncodeAccounts({{"admin", "Administrator", ""}, {"Old", "Old", "Old-Pw-1"}})));
    ASSERT_TRUE(service.AddAccount({"Alice", "Alice", "Alice-Pw-1"}).ok);
    ASSERT_TRUE(service.AddAccount({"carl", "Carl", "Carl-Pw-1"}).ok);
    ASSERT_TRUE(service.EditAccount("carl", {"carl", "Carl C", "Carl-Pw-1"}).ok);   // same password

    const auto check = [this](const char* user, const char* password) {
        CAccountStore accounts(store, [this] { return mail; });
        accounts.LoadAccounts();
        return accounts.Authenticate(user, password);
    };
    EXPECT_TRUE(check("alice", "Alice-Pw-1"));
    EXPECT_FALSE(check("alice", "alice-pw-1"));
    EXPECT_FALSE(check("alice", "ALICE-PW-1"));
    EXPECT_FALSE(check("carl", "carl-pw-1"));
    EXPECT_TRUE(check("old", "OLD-PW-1"));

    // The stored account's next password is compared exactly; so is a changed one after a
    // rename.
    ASSERT_TRUE(service.SetPassword("old", "New-Pw-2").ok);
    EXPECT_TRUE(check("old", "New-Pw-2"));
    EXPECT_FALSE(check("old", "new-pw-2"));
    ASSERT_TRUE(service.EditAccount("carl", {"karl", "Carl C", "Carl-Pw-1"}).ok);
    EXPECT_FALSE(check("karl", "carl-pw-1"));
    ASSERT_TRUE(service.RemoveAccount("alice", false).ok);
    EXPECT_EQ(store.GetProfileString(Keys::kUserAccounts.section, Keys::kExactPasswords),
              "Old karl");
}

TEST_F(SettingsServiceTest, RenameMovesTheMailboxAndTheCatchAllAccount)
{
    ASSERT_TRUE(service.AddAccount({"bob", "Bob", "pw"}).ok);
    ASSERT_TRUE(service.SetValue("CatchAllAccount", "BOB").ok);
    QFile message(mail + "bob/1.eml");
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    message.close();

    // A change of letter case alone is stored, and the folder follows it.
    EXPECT_TRUE(service.EditAccount("bob", {"Bob", "Bob", "pw"}).ok);
    EXPECT_EQ(Folders(), QStringList{"Bob"});
    const SChangeResult renamed = service.EditAccount("BOB", {"robert", "Robert", "pw2"});
    ASSERT_TRUE(renamed.ok) << renamed.text.toStdString();
    EXPECT_EQ(Folders(), QStringList{"robert"});
    EXPECT_TRUE(QFile::exists(mail + "robert/1.eml"));
    EXPECT_EQ(service.Value(*FindSetting("CatchAllAccount")), "robert");
    EXPECT_EQ(service.Accounts().last(), CUserAccount("robert", "Robert", "pw2"));

    // A folder of the new name (in any letter case) is someone's mail: the rename is refused.
    ASSERT_TRUE(QDir().mkpath(mail + "Stray"));
    const QByteArray before = File();
    ExpectRefused(service.EditAccount("robert", {"stray", "", "pw2"}), before, "folder exists");
    EXPECT_TRUE(QFile::exists(mail + "robert/1.eml"));

    // Removed with its mail: the folder goes; without: it stays.
    ASSERT_TRUE(service.AddAccount({"carol", "", "pw"}).ok);
    EXPECT_TRUE(service.RemoveAccount("robert", true).ok);
    EXPECT_TRUE(service.RemoveAccount("carol", false).ok);
    EXPECT_EQ(Folders(), (QStringList{"Stray", "carol"}));
    EXPECT_EQ(service.Accounts().size(), 1);
}

} // namespace
