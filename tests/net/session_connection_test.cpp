// Sessions over loopback against a real engine: start checks, line cutting, the input limit,
// the idle check and the counters.
#include "accounts/account_store.h"
#include "engine/server_engine.h"
#include "support/test_server.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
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
    EXPECT_EQ(server.Statistic(EStatistic::TotalConnections), 4);
    EXPECT_EQ(server.Statistic(EStatistic::CurrentConnections), 2);
    EXPECT_GE(server.Statistic(EStatistic::MostSimultaneous), 3);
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

// A client socket from another loopback address (127.0.0.0/8 is all loopback on Linux).
int ConnectFrom(const char* source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The first line the server sends on `fd`, within a bounded wait.
QByteArray FirstLine(int fd)
{
    QByteArray got;
    for (int round = 0; round < 100 && !got.contains("\r\n"); ++round) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got.left(got.indexOf("\r\n"));
}

// One address keeping sessions open cannot take every place: past "MaxConnectionsPerAddress"
// it is refused, at accept, on both protocols, while another address is still served.
TEST(SessionStart, CapPerAddressRefusesOnlyThatAddress)
{
    TestServer server({{"ConnectionsLimit", 10}, {"MaxConnectionsPerAddress", 2}});
    ASSERT_TRUE(server.Start());
    LineClient first(server.SmtpPort());
    LineClient second(server.Pop3Port());
    ASSERT_EQ(first.ReadLine(), "220 Larkspan Mail Server");
    ASSERT_EQ(second.ReadLine(), "+OK Larkspan Mail Server ready");

    LineClient smtp(server.SmtpPort());
    EXPECT_EQ(smtp.ReadLine(), "421 Service not available");
    EXPECT_TRUE(smtp.WaitClosed());
    LineClient pop3(server.Pop3Port());
    EXPECT_EQ(pop3.ReadLine(), "-ERR too many users");
    EXPECT_TRUE(server.WaitForLog("<POP3> Connection denied: Too many connections from this address."));

    const int other = ConnectFrom("127.0.0.2", server.SmtpPort());
    ASSERT_GE(other, 0);
    EXPECT_EQ(FirstLine(other), "220 Larkspan Mail Server");
    ::close(other);

    // A session that ends gives its place back.
    first.Close();
    ASSERT_TRUE(server.WaitForLogs([](const QStringList& lines) {
        return lines.filter("<SMTP> Client disconnected from 127.0.0.1").size() == 2;
    }));
    LineClient again(server.SmtpPort());
    EXPECT_EQ(again.ReadLine(), "220 Larkspan Mail Server");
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
    EXPECT_EQ(server.Statistic(EStatistic::TotalConnections), 2);
    EXPECT_EQ(server.Statistic(EStatistic::CurrentConnections), 1);
    EXPECT_EQ(server.Statistic(EStatistic::MostSimultaneous), 2);
}

TEST(SessionInput, LinesAreCutOnlyAtCrLf)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    LineClient client(server.Pop3Port());
    ASSERT_EQ(client.ReadLine(), "+OK Larkspan Mail Server ready");

    // A command split over several writes is answered once: the reply to the command sent
    // after it comes next.
    client.Send("NO");
    client.Send("OP 100%s\r");
    client.Send("\n");
    client.Send("USER first\r\n");
    EXPECT_EQ(client.ReadLine(), "-ERR Command not valid in this state");
    EXPECT_EQ(client.ReadLine(), "+OK");
    // The log keeps a percent sign of the client's text as it is.
    EXPECT_TRUE(server.WaitForLog("<POP3> NOOP 100%s"));

    // Two commands in one write are answered in order; an empty line gets no reply.
    client.Send("\r\nXONE\r\nUSER second\r\n");
    EXPECT_EQ(client.ReadLine(), "-ERR Command not valid in this state");
    EXPECT_EQ(client.ReadLine(), "+OK");
    EXPECT_TRUE(server.WaitForLog("<POP3> USER second"));

    // A line that ends in LF alone waits for CR LF: "XTHREE" and "USER third" are one line,
    // answered once, and the command after it gets the next reply.
    client.Send("XTHREE\n");
    client.Send("USER third\r\n");
    client.Send("USER fourth\r\n");
    EXPECT_EQ(client.ReadLine(), "-ERR Command not valid in this state");
    EXPECT_EQ(client.ReadLine(), "+OK");
    EXPECT_TRUE(server.WaitForLog("<POP3> XTHREE\\nUSER third"));

    // The verb is upper-cased before it is compared and logged.
    EXPECT_EQ(client.Command("quit"), "+OK session ended");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(server.WaitForLog("<POP3> QUIT "));
}

TEST(SessionInput, UnprocessedInputIsBoundedAt8192Bytes)
{
    TestServer server;
    ASSERT_TRUE(server.Start());

    // Each line is held whole until its CR LF, its last two bytes, arrives: 8192 bytes in the
    // buffer are allowed and the line is answered, 8193 end the session without a reply.
    LineClient atLimit(server.Pop3Port());
    ASSERT_FALSE(atLimit.ReadLine().isEmpty());
    atLimit.Send(QByteArray(8190, 'a') + "\r\n");
    EXPECT_EQ(atLimit.ReadLine(), "-ERR Command not valid in this state");

    LineClient overLimit(server.Pop3Port());
    ASSERT_FALSE(overLimit.ReadLine().isEmpty());
    overLimit.Send(QByteArray(8191, 'a') + "\r\n");
    EXPECT_TRUE(overLimit.WaitClosed());
    EXPECT_TRUE(server.WaitForLog("<POP3> Buffer overflow: DOS attack?"));

    // The session at the limit goes on.
    EXPECT_EQ(atLimit.Command("USER a"), "+OK");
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

// Connects to `port` on 127.0.0.1, reads the greeting, and resets the connection (SO_LINGER
// with a zero time makes close send RST instead of FIN). False when any step failed.
bool ConnectAndReset(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<quint16>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    QByteArray greeting;
    for (int i = 0; ok && i < 100 && !greeting.contains("\r\n"); ++i) {
        pollfd wait{fd, POLLIN, 0};
        char chunk[256];
        ssize_t got = 0;
        ok = ::poll(&wait, 1, 10000) == 1 && (got = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;
        if (ok)
            greeting.append(chunk, got);
    }
    const linger reset{1, 0};
    ok = ok && ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) == 0;
    ::close(fd);
    return ok && greeting.startsWith("220 ");
}

TEST(SessionEnd, ResetByTheClientEndsTheSessionLikeAClose)
{
    // The idle time-out cannot be what ends it.
    TestServer server({{"Timeout", 600}});
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ConnectAndReset(server.SmtpPort()));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<SMTP> OnReceive error: %1").arg(ECONNRESET)));
    EXPECT_TRUE(server.WaitForLog("<SMTP> Client disconnected from 127.0.0.1"));
}

TEST(SessionEnd, ShutdownEndsASessionWhoseClientStopsReading)
{
    // With this idle limit a stuck send would only give up after ten minutes.
    TestServer server({{"Timeout", 600}});
    ASSERT_TRUE(server.Start());
    server.RunOnEngine([](CServerEngine& engine) {
        engine.Accounts().RebuildAccounts({CUserAccount("alice", "Alice", "secret")});
        engine.Accounts().CreateMailboxFolder("alice");
    });
    {
        // Far more than the socket buffers of both ends can hold.
        QFile message(server.MailFolder() + QStringLiteral("alice/big.eml"));
        ASSERT_TRUE(message.open(QIODevice::WriteOnly));
        const QByteArray line = QByteArray(998, 'x') + "\r\n";
        QByteArray block;
        for (int i = 0; i < 1000; ++i)
            block += line;
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(message.write(block), block.size());
    }
    LineClient client(server.Pop3Port());
    ASSERT_EQ(client.ReadLine(), "+OK Larkspan Mail Server ready");
    ASSERT_EQ(client.Command("USER alice"), "+OK");
    ASSERT_EQ(client.Command("PASS secret"), "+OK authentication successful");
    // The message has started to flow; from here on the client reads nothing.
    ASSERT_TRUE(client.Command("RETR 1").startsWith("+OK "));

    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&server, &stopped] {
        server.Shutdown();
        stopped.set_value();
    });
    // A guard against hanging the test run, not a measure of speed: if the engine is still
    // waiting for the session, closing the client makes the send fail so the test can end.
    const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned)
        client.Close();
    stopper.join();
    EXPECT_TRUE(returned) << "the engine's end waited for a session stuck in a send";
}

} // namespace
