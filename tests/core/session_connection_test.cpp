// Sessions over loopback against a real engine: start checks, line cutting, the input limit,
// the idle check and the counters.
#include "core/controller/server_engine.h"
#include "support/test_server.h"

#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

TEST(SessionStart, BothProtocolsGreet)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    LineClient smtp(server.SmtpPort());
    LineClient pop3(server.Pop3Port());
    EXPECT_EQ(smtp.ReadLine(), "220 Larkspan Mail Server");
    EXPECT_EQ(pop3.ReadLine(), "+OK Larkspan Mail Server ready");
}

TEST(SessionStart, ConnectionLimitRefusesAndStillCounts)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    LineClient first(server.SmtpPort());
    LineClient second(server.Pop3Port());
    ASSERT_EQ(first.ReadLine(), "220 Larkspan Mail Server");
    ASSERT_EQ(second.ReadLine(), "+OK Larkspan Mail Server ready");
    // The limit is read live: two sessions are now above a limit of 1.
    server.RunOnEngine([](CServerEngine& engine) { engine.Config().connectionsLimit = 1; });

    LineClient smtp(server.SmtpPort());
    EXPECT_EQ(smtp.ReadLine(), "421 Service not available");
    EXPECT_TRUE(smtp.WaitClosed());
    LineClient pop3(server.Pop3Port());
    EXPECT_EQ(pop3.ReadLine(), "-ERR too many users");
    EXPECT_TRUE(pop3.WaitClosed());
    EXPECT_TRUE(server.WaitForLog("<POP3> Connection denied: Too many users!"));

    // Refused sessions count as connects and disconnects.
    EXPECT_TRUE(server.WaitForLogs([](const QStringList& lines) {
        return lines.filter("Client disconnected from 127.0.0.1").size() == 2;
    }));
    EXPECT_EQ(server.Statistic(0), 4);
    EXPECT_EQ(server.Statistic(1), 2);
    EXPECT_GE(server.Statistic(6), 3);
}

TEST(SessionStart, BurstOfConnectionsIsHeldToTheLimit)
{
    TestServer server({{"ConnectionsLimit", 3}});
    ASSERT_TRUE(server.Start());
    // All connect before any greeting is read: their connect events are still waiting when
    // the later sessions check, yet no more than the limit may be served.
    std::vector<std::unique_ptr<LineClient>> burst;
    for (int i = 0; i < 30; ++i)
        burst.push_back(std::make_unique<LineClient>(server.SmtpPort()));
    int served = 0;
    for (auto& client : burst) {
        const QByteArray greeting = client->ReadLine();
        if (greeting == "220 Larkspan Mail Server")
            ++served;
        else
            EXPECT_EQ(greeting, "421 Service not available");
    }
    EXPECT_LE(served, 3);

    // Once the burst is gone the server serves again.
    burst.clear();
    ASSERT_TRUE(server.WaitForLogs([](const QStringList& lines) {
        return lines.filter("Client disconnected from 127.0.0.1").size() == 30;
    }));
    LineClient later(server.SmtpPort());
    EXPECT_EQ(later.ReadLine(), "220 Larkspan Mail Server");
}

TEST(SessionStart, FilterModeTwoWithEmptyListRefuses)
{
    TestServer server({{"IPFilterMode", 2}});
    ASSERT_TRUE(server.Start());
    LineClient pop3(server.Pop3Port());
    EXPECT_EQ(pop3.ReadLine(), "-ERR forbidden");
    LineClient smtp(server.SmtpPort());
    EXPECT_EQ(smtp.ReadLine(), "421 Service not available");
    EXPECT_TRUE(server.WaitForLog("<SMTP> Connection denied: IP address was rejected by the server."));
    EXPECT_TRUE(smtp.WaitClosed());
}

TEST(SessionStart, CountersFollowConnectsAndDisconnects)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    LineClient a(server.SmtpPort());
    LineClient b(server.SmtpPort());
    ASSERT_FALSE(a.ReadLine().isEmpty());
    ASSERT_FALSE(b.ReadLine().isEmpty());
    a.Close();
    ASSERT_TRUE(server.WaitForLog("<SMTP> Client disconnected from 127.0.0.1"));
    EXPECT_EQ(server.Statistic(0), 2);
    EXPECT_EQ(server.Statistic(1), 1);
    EXPECT_EQ(server.Statistic(6), 2);
}

TEST(SessionInput, LinesAreCutOnlyAtCrLf)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    LineClient client(server.Pop3Port());
    ASSERT_EQ(client.ReadLine(), "+OK Larkspan Mail Server ready");

    // A command split over several writes is answered once.
    client.Send("NO");
    EXPECT_TRUE(client.NothingWithin(200));
    client.Send("OP 100%s\r");
    EXPECT_TRUE(client.NothingWithin(200));
    client.Send("\n");
    EXPECT_FALSE(client.ReadLine().isEmpty());
    // The log keeps a percent sign of the client's text as it is.
    EXPECT_TRUE(server.WaitForLog("<POP3> NOOP 100%s"));

    // Two commands in one write are answered in order; an empty line gets no reply.
    client.Send("\r\nXONE\r\nXTWO\r\n");
    EXPECT_EQ(client.ReadLine(), "-ERR Command not valid in this state");
    EXPECT_EQ(client.ReadLine(), "-ERR Command not valid in this state");
    EXPECT_TRUE(server.WaitForLog("<POP3> XTWO "));

    // A line that ends in LF alone waits for CR LF.
    client.Send("XTHREE\n");
    EXPECT_TRUE(client.NothingWithin(300));
    client.Send("\r\n");
    EXPECT_EQ(client.ReadLine(), "-ERR Command not valid in this state");

    // The verb is upper-cased before it is compared and logged.
    EXPECT_EQ(client.Command("quit"), "+OK session ended");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(server.WaitForLog("<POP3> QUIT "));
}

TEST(SessionInput, UnprocessedInputIsBoundedAt8192Bytes)
{
    TestServer server;
    ASSERT_TRUE(server.Start());

    LineClient atLimit(server.Pop3Port());
    ASSERT_FALSE(atLimit.ReadLine().isEmpty());
    atLimit.Send(QByteArray(8192, 'a'));

    LineClient overLimit(server.Pop3Port());
    ASSERT_FALSE(overLimit.ReadLine().isEmpty());
    overLimit.Send(QByteArray(8193, 'a'));
    EXPECT_TRUE(overLimit.WaitClosed());
    EXPECT_TRUE(server.WaitForLog("<POP3> Buffer overflow: DOS attack?"));

    // The session at the limit stays open.
    EXPECT_TRUE(atLimit.NothingWithin(300));
    EXPECT_EQ(server.LogLines().filter("Buffer overflow").size(), 1);
}

TEST(SessionIdle, IdleSessionTimesOutAndEmptyLinesAreNoActivity)
{
    TestServer server({{"Timeout", 2}});
    ASSERT_TRUE(server.Start());
    LineClient client(server.SmtpPort());
    ASSERT_FALSE(client.ReadLine().isEmpty());
    // Empty lines keep arriving, yet the session ends.
    bool closed = false;
    for (int i = 0; i < 60 && !closed; ++i) {
        client.Send("\r\n");
        closed = client.WaitClosed(250);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server.WaitForLog("<SMTP> Connection timed out"));
}

TEST(EngineStart, OccupiedSmtpPortFailsAndPop3StaysOpen)
{
    TestServer blocker;
    ASSERT_TRUE(blocker.Start());
    TestServer server({{"SmtpPort", blocker.SmtpPort()}});
    EXPECT_FALSE(server.Start());
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> Server started on port %1.").arg(server.Pop3Port())));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<SMTP> Server failed to start on port %1.").arg(blocker.SmtpPort())));
    LineClient pop3(server.Pop3Port());
    EXPECT_EQ(pop3.ReadLine(), "+OK Larkspan Mail Server ready");
}

} // namespace
