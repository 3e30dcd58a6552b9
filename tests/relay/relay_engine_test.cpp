// The relay thread as the engine runs it: started with the server when "RelayMessages" is on,
// switched by the relay switch event whether or not the server runs, ended by Stop; its lines
// reach the server log.
#include "relay_sink.h"

#include "engine/server_engine.h"
#include "base/server_events.h"
#include "base/setting_keys.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(RelayEngine, StartsWithTheServerAndFollowsTheSwitch)
{
    CRelaySink sink;
    // Turning "RelayMessages" on is what makes Start launch the relay thread along with the
    // server.
    TestServer server({{Keys::kRelayMessages, 1}});
    // The "*" entry sends mail for every domain to the local sink at host:port, so delivery never
    // needs DNS.
    server.WriteList(QStringLiteral("Relay"), QStringLiteral("MxRecords"),
                     {QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())});
    // The queue file exists before Start, so the relay's first pass finds it without any
    // folder-change notice.
    ASSERT_TRUE(QDir().mkpath(server.MailFolder() + QStringLiteral("queue")));
    QFile file(server.MailFolder() + QStringLiteral("queue/Q.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x-sender: a@here.test\r\nx-receiver: b@far.test\r\n\r\nhi\r\n");
    file.close();

    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("<RELAY> Relaying thread started.")));
    // Waiting for the sink first shows the message really reached the wire; the delivery log line
    // is checked only after that.
    ASSERT_TRUE(sink.WaitForMessages(1));
    // Only the prefix is matched, because the sink's port number and the rest of the line follow
    // it.
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("<RELAY> Delivering email to 'b@far.test' (127.0.0.1:")));

    // The flag is read after RunOnEngine returns, so this helper relies on the callback having run
    // on the engine by then.
    const auto relayRunning = [&server] {
        bool running = false;
        server.RunOnEngine([&running](CServerEngine& engine) { running = engine.IsRelayRunning(); });
        return running;
    };
    // Stop on the engine ends the relay thread together with the server.
    server.RunOnEngine([](CServerEngine& engine) { engine.Stop(); });
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<RELAY> Relaying thread stopped.")));
    EXPECT_FALSE(relayRunning());

    // The switch works on a stopped server too.
    server.RunOnEngine([](CServerEngine& engine) {
        // The last argument picks the relay state, 1 for on here and 0 for off below; the engine
        // is already stopped at this point.
        PostEngineEvent(&engine, kEventRelaySwitch, QString(), 0, 1);
    });
    // "Relaying thread started." was already logged once at server start, so the test waits for a
    // second copy rather than any match.
    EXPECT_TRUE(server.WaitForLogs([](const QStringList& rows) {
        return rows.count(QStringLiteral("<RELAY> Relaying thread started.")) == 2;
    }));
    EXPECT_TRUE(relayRunning());
    server.RunOnEngine([](CServerEngine& engine) {
        PostEngineEvent(&engine, kEventRelaySwitch, QString(), 0, 0);
    });
    // As with the start line, the stop line appears for the second time only when this switch, not
    // the earlier Stop, has taken effect.
    EXPECT_TRUE(server.WaitForLogs([](const QStringList& rows) {
        return rows.count(QStringLiteral("<RELAY> Relaying thread stopped.")) == 2;
    }));
    EXPECT_FALSE(relayRunning());
}

// A report about a refused recipient is a message like any other: local delivery puts it into
// the sender's mailbox.
TEST(RelayEngine, ReportReachesTheSendersMailbox)
{
    CRelaySink sink("550 5.1.1 No such user");
    TestServer server({{Keys::kRelayMessages, 1}, {Keys::kHostName, QStringLiteral("relay.here.test")}});
    server.WriteList(QStringLiteral("Relay"), QStringLiteral("MxRecords"),
                     {QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())});
    server.WriteList(Keys::kLocalDomains.section, Keys::kLocalDomains.entry, {QStringLiteral("here.test")});
    const QString mail = server.MailFolder();
    ASSERT_TRUE(QDir().mkpath(mail + QStringLiteral("queue")));
    ASSERT_TRUE(QDir().mkpath(mail + QStringLiteral("alice")));
    QFile file(mail + QStringLiteral("queue/Q.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x-sender: <alice@here.test>\r\nx-receiver: <bob@far.test>\r\nSubject: hi\r\n\r\nhi\r\n");
    file.close();

    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("<RELAY> Delivery report for Q.eml sent to <alice@here.test>."), 30000))
        << server.LogLines().join(u'\n').toStdString();
    // Local delivery logs the copy before it makes it, and deletes the drop file last.
    const auto delivered = [&mail] {
        return QDir(mail + QStringLiteral("drop")).entryList(QDir::Files).isEmpty()
            && !QDir(mail + QStringLiteral("alice")).entryList(QDir::Files).isEmpty();
    };
    for (int waited = 0; waited < 30000 && !delivered(); waited += 10)
        QThread::msleep(10);
    ASSERT_TRUE(delivered());
    const QStringList inbox = QDir(mail + QStringLiteral("alice")).entryList({QStringLiteral("*.eml")}, QDir::Files);
    ASSERT_EQ(inbox.size(), 1);
    QFile report(mail + QStringLiteral("alice/") + inbox.first());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    EXPECT_TRUE(text.startsWith("x-sender: <>\r\nx-receiver: <alice@here.test>\r\n"));
    EXPECT_TRUE(text.contains("Diagnostic-Code: smtp; 550 5.1.1 No such user\r\n"));
    EXPECT_EQ(QDir(mail + QStringLiteral("badmail")).entryList(QDir::Files), QStringList{QStringLiteral("Q.eml")});
}

} // namespace
