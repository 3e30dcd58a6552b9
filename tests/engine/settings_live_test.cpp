// The settings interface of a running engine: changes reach the live configuration and say
// when they take effect, the log file follows its settings, a new mail folder is ready at once,
// and a reload takes what another program stored.
#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "engine/server_engine.h"
#include "settings/server_instance.h"
#include "settings/settings_service.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SChangeResult Set(TestServer& server, const QString& name, const QString& value)
{
    SChangeResult result;
    server.RunOnEngine([&](CServerEngine& engine) { result = engine.Settings().SetValue(name, value); });
    return result;
}

// Logs in over POP3; the reply to PASS.
QByteArray Pop3Login(const TestServer& server, const QByteArray& user, const QByteArray& password)
{
    LineClient client(server.Pop3Port());
    client.ReadLine();
    client.Command("USER " + user);
    return client.Command("PASS " + password);
}

TEST(SettingsLive, ChangesReachTheRunningServer)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    // The built-in account has no password: said at every start, and it cannot log in.
    EXPECT_TRUE(server.WaitForLog("The account 'admin' has no password; it cannot log in until "
                                  "one is set (larkspanctl user passwd admin)."));
    EXPECT_EQ(Pop3Login(server, "admin", ""), "-ERR login failed");

    const struct
    {
        const char* name;
        const char* value;
        const char* effect;
    } cases[] = {
        {"Timeout", "30", "Takes effect at once."},
        {"ConnectionsLimit", "5", "Takes effect for connections accepted from now on."},
        {"Port", "1", "Takes effect at the next server start."},
        {"DNSServer", "127.0.0.1", "Takes effect at the next relay start."},
        {"AutoStart", "0", "Takes effect when the program starts next."},
    };
    for (const auto& c : cases) {
        const SChangeResult result = Set(server, c.name, c.value);
        EXPECT_TRUE(result.ok) << c.name << ": " << result.text.toStdString();
        EXPECT_EQ(result.text, c.effect) << c.name;
    }
    server.RunOnEngine([](CServerEngine& engine) {
        EXPECT_EQ(engine.Config().timeout, 30);
        EXPECT_EQ(engine.Config().connectionsLimit, 5);
        EXPECT_EQ(engine.Config().port, 1);
        EXPECT_EQ(engine.Config().DnsServer(), "127.0.0.1");
        EXPECT_FALSE(engine.Config().autoStart);
    });

    // Lists and accounts change the live copies once stored; a login works at once.
    SChangeResult added;
    server.RunOnEngine([&](CServerEngine& engine) {
        added = engine.Settings().AddEntry(EList::LocalDomains, "new.test");
        EXPECT_EQ(engine.Config().LocalDomains(), QStringList{"new.test"});
        EXPECT_TRUE(engine.Settings().SetPassword("admin", "Secret").ok);
        EXPECT_TRUE(engine.Settings().AddAccount({"alice", "Alice", "pw"}).ok);
    });
    EXPECT_EQ(added.text, "Takes effect for connections accepted from now on.");
    EXPECT_EQ(Pop3Login(server, "alice", "pw"), "+OK authentication successful");
    // A password set now is compared exactly.
    EXPECT_EQ(Pop3Login(server, "admin", "Secret"), "+OK authentication successful");
    EXPECT_EQ(Pop3Login(server, "admin", "secret"), "-ERR login failed");
}

TEST(SettingsLive, TheLogFileFollowsLevelAndPath)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    const QString first = server.LogFilePath();
    ASSERT_TRUE(ReadAll(first).contains("*** APPLICATION STARTED ***"));

    EXPECT_TRUE(Set(server, "LogLevel", "0").ok);
    EXPECT_TRUE(ReadAll(first).endsWith("*** APPLICATION STOPPED ***\r\n"));
    server.RunOnEngine([](CServerEngine& engine) { engine.LogMessage(1, "while off"); });
    EXPECT_FALSE(ReadAll(first).contains("while off"));

    // Back from 0: the file opens again with its start line.
    EXPECT_TRUE(Set(server, "LogLevel", "1").ok);
    EXPECT_TRUE(ReadAll(first).endsWith("*** APPLICATION STARTED ***\r\n"));

    // A new folder: the old file ends with the stop line, the new one begins with the start line.
    QDir(QFileInfo(first).path()).mkdir("logs");
    const QString folder = QFileInfo(first).path() + "/logs";
    EXPECT_TRUE(Set(server, "LogPath", folder).ok);
    EXPECT_TRUE(ReadAll(first).endsWith("*** APPLICATION STOPPED ***\r\n"));
    server.RunOnEngine([](CServerEngine& engine) { engine.LogMessage(1, "in the new file"); });
    const QByteArray moved = ReadAll(folder + "/larkmail.log");
    EXPECT_TRUE(moved.contains("*** APPLICATION STARTED ***\r\n"));
    EXPECT_TRUE(moved.contains("in the new file"));

    // A folder the file cannot be made in is refused, and the log stays where it is.
    const SChangeResult refused = Set(server, "LogPath", folder + "/missing");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Cannot create or open file: '" + folder + "/missing/larkmail.log'");
}

TEST(SettingsLive, ANewMailFolderIsReadyAtOnce)
{
    TestServer server;
    server.WriteList(Keys::kLocalDomains.section, Keys::kLocalDomains.entry, {"local.test"});
    ASSERT_TRUE(server.Start());
    server.RunOnEngine([](CServerEngine& engine) {
        EXPECT_TRUE(engine.Settings().AddAccount({"alice", "Alice", "pw"}).ok);
    });
    const QString folder = QFileInfo(server.LogFilePath()).path() + "/newmail/";
    const SChangeResult result = Set(server, "MailFolder", folder);
    EXPECT_EQ(result.text, "Takes effect at once. Mail already stored (mailboxes, queue, drop) "
                           "stays in the old folder " + MailRoot(server.MailFolder()) + ".");
    EXPECT_TRUE(QFileInfo(folder + "alice").isDir());
    EXPECT_TRUE(QFileInfo(folder + "admin").isDir());

    LineClient client(server.SmtpPort());
    ASSERT_EQ(client.ReadLine(), "220 Larkspan Mail Server");
    client.Send("HELO x\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<alice@local.test>\r\nDATA\r\n");
    for (const char* reply : {"250 OK", "250 OK", "250 OK", "354 End with <CRLF>.<CRLF>"})
        ASSERT_EQ(client.ReadLine(), reply);
    client.Send("Subject: moved\r\n\r\nhello\r\n.\r\n");
    ASSERT_TRUE(client.ReadLine().startsWith("250 OK: Queued as: "));
    ASSERT_TRUE(server.WaitForLogs([&](const QStringList&) {
        return QDir(folder + "alice").entryList({"*.eml"}, QDir::Files).size() == 1;
    }));

    // A folder that cannot be made is refused before it is stored.
    QFile blocker(folder + "file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(Set(server, "MailFolder", folder + "file/sub").ok);
    EXPECT_EQ(CSettingsStore(server.IniPath()).GetProfileString(Keys::kSettings, Keys::kMailFolder), folder);
}

TEST(SettingsLive, TheRelayFlagSwitchesTheRelayThread)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    auto relayRuns = [&] {
        bool runs = false;
        server.RunOnEngine([&](CServerEngine& engine) { runs = engine.IsRelayRunning(); });
        return runs;
    };
    // Switched with the DNS server in one change: the thread starts once both are live.
    SChangeResult result;
    server.RunOnEngine([&](CServerEngine& engine) {
        result = engine.Settings().SetValues({{"RelayMessages", "1"}, {"DNSServer", "127.0.0.1:5353"}});
        EXPECT_FALSE(engine.IsRelayRunning());   // the switch is the event that follows
    });
    EXPECT_TRUE(result.ok) << result.text.toStdString();
    EXPECT_EQ(result.text, "Takes effect at once. Takes effect at the next relay start.");
    EXPECT_TRUE(server.WaitForLog("<RELAY> Relaying thread started."));
    EXPECT_TRUE(relayRuns());
    EXPECT_TRUE(Set(server, "RelayMessages", "0").ok);
    EXPECT_TRUE(server.WaitForLog("<RELAY> Relaying thread stopped."));
    EXPECT_FALSE(relayRuns());

    // A mail folder is checked without being made; storing it makes it.
    const QString folder = QFileInfo(server.LogFilePath()).path() + "/later/mail/";
    server.RunOnEngine([&](CServerEngine& engine) {
        EXPECT_EQ(engine.Settings().CheckValues({{"MailFolder", folder}}), "");
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_NE(engine.Settings().CheckValues({{"MailFolder", server.LogFilePath() + "/mail/"}}), "");
    });
}

TEST(SettingsLive, ReloadTakesWhatAnotherProgramStored)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    // larkspanctl's way: the store alone, no engine.
    CSettingsStore store(server.IniPath());
    CSettingsService offline(store);
    EXPECT_EQ(offline.AddEntry(EList::LocalDomains, "office.test").text,
              "Takes effect at the next reload or start.");
    ASSERT_TRUE(offline.AddAccount({"bob", "Bob", "pw"}).ok);
    ASSERT_TRUE(offline.SetValue("SmtpPort", QString::number(FreeLoopbackPort())).ok);
    ASSERT_TRUE(offline.SetValue("ConnectionsLimit", "7").ok);
    EXPECT_EQ(Pop3Login(server, "bob", "pw"), "-ERR login failed");

    server.RunOnEngine([](CServerEngine& engine) {
        engine.Reload();
        EXPECT_EQ(engine.Config().LocalDomains(), QStringList{"office.test"});
        EXPECT_EQ(engine.Config().connectionsLimit, 7);
    });
    EXPECT_TRUE(server.WaitForLog("Port changes take effect at the next start."));
    EXPECT_TRUE(server.WaitForLog("Settings reloaded."));
    EXPECT_EQ(Pop3Login(server, "bob", "pw"), "+OK authentication successful");
    EXPECT_TRUE(QFileInfo(server.MailFolder() + "bob").isDir());

    // The reload is published for larkspanctl beside the settings.
    SServerState state;
    ASSERT_TRUE(ReadServerState(ServerStatePath(store), &state));
    EXPECT_EQ(state.pid, ::getpid());
    EXPECT_EQ(state.reloads, 1);
    EXPECT_EQ(state.pop3Port, server.Pop3Port());
    EXPECT_EQ(state.smtpPort, server.SmtpPort());
}

} // namespace
