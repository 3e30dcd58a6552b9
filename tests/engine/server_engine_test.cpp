// The engine's handling of what sessions report: the order of the Server Log rows.
#include "core/setting_keys.h"
#include "support/test_server.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(EngineEvents, DeliveryLinesComeBeforeTheReplyThatFollowsThem)
{
    TestServer server;
    server.WriteList(Keys::kLocalDomains.section, Keys::kLocalDomains.entry, {"local.test"});
    ASSERT_TRUE(server.Start());
    // Two sessions hand over their messages at nearly the same moment, so their events are
    // likely to be handled in one batch.
    LineClient first(server.SmtpPort());
    LineClient second(server.SmtpPort());
    for (LineClient* client : {&first, &second}) {
        ASSERT_EQ(client->ReadLine(), "220 Larkspan Mail Server");
        client->Send("HELO x\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<admin@local.test>\r\nDATA\r\n");
        for (const char* reply : {"250 OK", "250 OK", "250 OK", "354 End with <CRLF>.<CRLF>"})
            ASSERT_EQ(client->ReadLine(), reply);
    }
    first.Send("one\r\n.\r\n");
    second.Send("two\r\n.\r\n");
    QStringList ids;
    for (LineClient* client : {&first, &second}) {
        const QByteArray reply = client->ReadLine();
        ASSERT_TRUE(reply.startsWith("250 OK: Queued as: ")) << reply.constData();
        ids.append(QString::fromLatin1(reply.mid(19)));
        client->SendLine("QUIT");
        ASSERT_EQ(client->ReadLine(), "221 Bye");
    }
    ASSERT_TRUE(server.WaitForLogs([](const QStringList& lines) {
        return lines.filter("Client disconnected from 127.0.0.1").size() == 2;
    }));

    const QStringList rows = server.LogLines();
    for (const QString& id : ids) {
        const qsizetype incoming = rows.indexOf("<SMTP> Incoming message: " + id + ".eml");
        const qsizetype reply = rows.indexOf("<SMTP> 250 OK: Queued as: " + id);
        ASSERT_GE(incoming, 0) << rows.join('\n').toStdString();
        EXPECT_LT(incoming, reply) << rows.join('\n').toStdString();
    }
}

TEST(EngineEvents, RowsReportedBeforeTheEndAreLoggedBeforeTheStopLine)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    LineClient client(server.SmtpPort());
    ASSERT_EQ(client.ReadLine(), "220 Larkspan Mail Server");
    client.SendLine("HELO x");
    ASSERT_EQ(client.ReadLine(), "250 OK");
    // The session reported the command before it answered it; the end comes at once.
    server.Shutdown();

    QFile file(server.LogFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    const qsizetype command = log.indexOf("<SMTP> HELO x");
    EXPECT_GE(command, 0) << log.constData();
    EXPECT_LT(command, log.lastIndexOf("*** APPLICATION STOPPED ***")) << log.constData();
}

} // namespace
