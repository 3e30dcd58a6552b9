// Start is all or nothing: a listener that cannot open its port leaves the server stopped with
// nothing listening, logs the failing port and says why.
#include "engine/server_engine.h"
#include "support/test_server.h"

#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// Stands for the port that another program holds.
constexpr int kHeldPort = -1000000;

struct SStartFailure
{
    const char* name;
    bool pop3Fails;    // otherwise SMTP's port is the failing one
    int badPort;
    const char* cause; // a part of the reason given
};

class EngineStartFailure : public ::testing::TestWithParam<SStartFailure>
{
};

TEST_P(EngineStartFailure, LeavesNothingListeningAndSaysWhy)
{
    const SStartFailure& c = GetParam();
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    const int port = c.badPort != kHeldPort ? c.badPort : blocker.serverPort();
    TestServer server({{c.pop3Fails ? "Port" : "SmtpPort", port}});
    const char* protocol = c.pop3Fails ? "<POP3>" : "<SMTP>";
    const QString failure = QStringLiteral("%1 Server failed to start on port %2.").arg(protocol).arg(port);

    EXPECT_FALSE(server.Start());
    EXPECT_TRUE(server.WaitForLog(failure));
    // Neither the port that opened first nor any other is left listening.
    EXPECT_FALSE(LineClient(server.Pop3Port()).IsConnected());
    EXPECT_FALSE(LineClient(server.SmtpPort()).IsConnected());

    // Stop has nothing to close, and a second Start fails the same way and says why.
    QStringList reported;
    bool running = true;
    server.RunOnEngine([&](CServerEngine& engine) {
        running = engine.IsRunning();
        QObject::connect(&engine, &CServerEngine::StartFailed,
                         [&](const QString& line, const QString& cause) { reported << line << cause; });
        engine.Start();
    });
    EXPECT_FALSE(running);
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[0], failure);
    EXPECT_TRUE(reported[1].contains(QLatin1String(c.cause))) << reported[1].toStdString();
    EXPECT_FALSE(LineClient(server.Pop3Port()).IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, EngineStartFailure,
    ::testing::Values(SStartFailure{"SmtpPortInUse", false, kHeldPort, "in use"},
                      SStartFailure{"Pop3PortInUse", true, kHeldPort, "in use"},
                      // Cut to 16 bits this would listen on 11111.
                      SStartFailure{"SmtpPortBeyondRange", false, 76647, "1 to 65535"},
                      // Zero would take any free port.
                      SStartFailure{"Pop3PortZero", true, 0, "1 to 65535"},
                      SStartFailure{"Pop3PortNegative", true, -5, "1 to 65535"}),
    [](const ::testing::TestParamInfo<SStartFailure>& info) { return info.param.name; });

TEST(EngineStart, StartsOnceThePortIsFreeAgain)
{
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress::AnyIPv4, 0));
    const int smtpPort = blocker->serverPort();
    TestServer server({{"SmtpPort", smtpPort}});
    ASSERT_FALSE(server.Start());
    blocker.reset();
    bool started = false;
    server.RunOnEngine([&](CServerEngine& engine) { started = engine.Start(); });
    ASSERT_TRUE(started);
    LineClient pop3(server.Pop3Port());
    EXPECT_EQ(pop3.ReadLine(), "+OK Larkspan Mail Server ready");
    LineClient smtp(smtpPort);
    EXPECT_EQ(smtp.ReadLine(), "220 Larkspan Mail Server");
}

} // namespace
