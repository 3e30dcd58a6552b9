// The engine's handling of what worker threads report: the order of the Server Log rows.
#include "base/server_events.h"
#include "base/setting_keys.h"
#include "engine/server_engine.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>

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

TEST(EngineEvents, SessionAndRelayReportsAreLoggedInTheOrderTheyWereMade)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    // A session thread and a relay thread take turns. For the session, `code` is the event it
    // posts; for the relay, the level of the line it hands its sink. `row` is what the log
    // shows when it differs from `text`.
    struct SStep
    {
        bool relay;
        int code;
        QString text;
        QString row;
    };
    const SStep steps[] = {
        {false, kEventConnected, "192.0.2.7|SMTP", "<SMTP> Client connected from 192.0.2.7"},
        {true, kLogTrace, "<RELAY> Detected new messages in queue.", {}},
        {false, kEventLogLine, "<SMTP> HELO x", {}},
        {true, kLogError, "<RELAY> ERROR: Cannot read q.eml; it stays in the queue.", {}},
        {false, kEventErrorLine, "<SMTP> ERROR: reply not sent", {}},
        {false, kEventDisconnected, "192.0.2.7|SMTP", "<SMTP> Client disconnected from 192.0.2.7"},
        {true, kLogTrace, "<RELAY> Finished delivery of mail.", {}},
    };
    const size_t count = std::size(steps);
    QStringList expected;
    for (const SStep& step : steps)
        expected.append(step.row.isEmpty() ? step.text : step.row);

    // The engine's thread is kept busy meanwhile, as it is while it delivers a message, so that
    // every report waits to be handled; connects and disconnects still wake it at once.
    server.RunOnEngine([&](CServerEngine& engine) {
        const LogSink relaySink = engine.RelayLogSink();
        std::mutex lock;
        std::condition_variable turn;
        size_t next = 0;
        const auto work = [&](bool relay) {
            std::unique_lock<std::mutex> guard(lock);
            const auto myTurn = [&] { return next == count || steps[next].relay == relay; };
            while (turn.wait_for(guard, std::chrono::seconds(10), myTurn) && next < count) {
                const SStep& step = steps[next];
                if (relay)
                    relaySink(step.code, step.text);
                else
                    engine.PostEvent(step.code, step.text, CurrentThreadId());
                ++next;
                turn.notify_all();
            }
        };
        std::thread session(work, false);
        std::thread relay(work, true);
        session.join();
        relay.join();
    });

    const auto ours = [&expected](const QStringList& rows) {
        QStringList seen;
        for (const QString& row : rows)
            if (expected.contains(row))
                seen.append(row);
        return seen;
    };
    ASSERT_TRUE(server.WaitForLogs([&](const QStringList& rows) {
        return ours(rows).size() >= expected.size();
    })) << server.LogLines().join('\n').toStdString();
    EXPECT_EQ(ours(server.LogLines()).join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST(EngineEvents, WhatTheRelayReportedComesBeforeItsStopLine)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    server.RunOnEngine([](CServerEngine& engine) {
        engine.StartRelayThread();
        engine.RelayLogSink()(kLogTrace, QStringLiteral("<RELAY> Finished delivery of mail."));
        engine.StopRelayThread();
    });
    const QStringList rows = server.LogLines();
    const qsizetype last = rows.indexOf(QStringLiteral("<RELAY> Finished delivery of mail."));
    ASSERT_GE(last, 0) << rows.join('\n').toStdString();
    EXPECT_LT(last, rows.indexOf(QStringLiteral("<RELAY> Relaying thread stopped.")));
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

TEST(EngineStatistics, BadmailCountsTheMessageFilesOfTheBadmailFolder)
{
    TestServer server;   // its mail folder ends with "/"
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Statistic(EStatistic::BadmailMessages), 0);   // no badmail folder yet
    const QString badmail = server.MailFolder() + QStringLiteral("badmail/");
    ASSERT_TRUE(QDir().mkpath(badmail + QStringLiteral("folder.eml")));
    for (const char* name : {"a.eml", ".hidden.eml", "notes.txt"}) {
        QFile file(badmail + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(server.Statistic(EStatistic::BadmailMessages), 2);
}

} // namespace
