// The relay thread as the engine runs it: started with the server when "RelayMessages" is on,
// switched by the relay switch event whether or not the server runs, ended by Stop; its lines
// reach the server log.
#include "relay_sink.h"

#include "engine/server_engine.h"
#include "core/server_events.h"
#include "core/setting_keys.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(RelayEngine, StartsWithTheServerAndFollowsTheSwitch)
{
    CRelaySink sink;
    TestServer server({{Keys::kRelayMessages, 1}});
    server.WriteList(QStringLiteral("Relay"), QStringLiteral("MxRecords"),
                     {QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())});
    ASSERT_TRUE(QDir().mkpath(server.MailFolder() + QStringLiteral("queue")));
    QFile file(server.MailFolder() + QStringLiteral("queue/Q.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x-sender: a@here.test\r\nx-receiver: b@far.test\r\n\r\nhi\r\n");
    file.close();

    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("<RELAY> Relaying thread started.")));
    ASSERT_TRUE(sink.WaitForMessages(1));
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("<RELAY> Delivering email to 'b@far.test' (127.0.0.1:")));

    const auto relayRunning = [&server] {
        bool running = false;
        server.RunOnEngine([&running](CServerEngine& engine) { running = engine.IsRelayRunning(); });
        return running;
    };
    server.RunOnEngine([](CServerEngine& engine) { engine.Stop(); });
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<RELAY> Relaying thread stopped.")));
    EXPECT_FALSE(relayRunning());

    // The switch works on a stopped server too.
    server.RunOnEngine([](CServerEngine& engine) {
        PostEngineEvent(&engine, kEventRelaySwitch, QString(), 0, 1);
    });
    EXPECT_TRUE(server.WaitForLogs([](const QStringList& rows) {
        return rows.count(QStringLiteral("<RELAY> Relaying thread started.")) == 2;
    }));
    EXPECT_TRUE(relayRunning());
    server.RunOnEngine([](CServerEngine& engine) {
        PostEngineEvent(&engine, kEventRelaySwitch, QString(), 0, 0);
    });
    EXPECT_TRUE(server.WaitForLogs([](const QStringList& rows) {
        return rows.count(QStringLiteral("<RELAY> Relaying thread stopped.")) == 2;
    }));
    EXPECT_FALSE(relayRunning());
}

} // namespace
