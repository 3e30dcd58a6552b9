// The administrator's queue: what a listing shows of the queue files and their states, a retry
// that a running relay takes at once, and a deletion that leaves nothing behind, or sends the
// sender a report that local delivery puts into her mailbox.
#include "relay_sink.h"
#include "relay_test_support.h"

#include "accounts/local_delivery.h"
#include "base/live_config.h"
#include "base/settings_store.h"
#include "relay/queue_admin.h"
#include "relay/queue_state.h"

namespace {

// Adds state-file helpers on top of RelayFixture's queue paths and clock.
class QueueAdminTest : public RelayFixture
{
protected:
    // A message's state file has the same name as its queue file but lives under StatePath.
    QString State(const QString& name) const { return StatePath() + u'/' + name; }
    // A failed ASSERT inside this void helper returns only from the helper; the test itself
    // carries on.
    void WriteState(const QString& name, const SQueueState& state)
    {
        QDir().mkpath(StatePath());
        QString error;
        ASSERT_TRUE(SaveQueueState(State(name), state, &error)) << error.toStdString();
    }
    // The state of a message already tried `tries` times, whose next try is one hour after the
    // fixture clock's now.
    SQueueState Waiting(int tries, const QString& error) const
    {
        SQueueState state;
        state.arrival = clock.Now();
        state.tries = tries;
        state.nextTry = clock.Now().addSecs(3600);
        state.lastError = error;
        return state;
    }
};

TEST_F(QueueAdminTest, ListShowsWhatTheRelayStillHasToDo)
{
    WriteQueueFile(QStringLiteral("B.eml"), {QStringLiteral("x@far.test")}, "Subject: t\r\n\r\nx\r\n", "<>");
    // Local recipients were served by local delivery; "done" ones by the last try.
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("bob@here.test"), QStringLiteral("one@far.test"),
                                             QStringLiteral("two@far.test")});
    SQueueState state = Waiting(2, QStringLiteral("mx.far.test: 451 4.7.1 Greylisted"));
    state.done = {QStringLiteral("one@far.test")};
    WriteState(QStringLiteral("A.eml"), state);
    // A ".copy" staging file sits in the queue folder but must not show up as a message.
    QFile staging(QueuePath() + QStringLiteral("/C.eml.copy"));
    ASSERT_TRUE(staging.open(QIODevice::WriteOnly));

    const CQueueAdmin admin(settings);
    const QList<SQueueEntry> entries = admin.List();
    // Two entries: the staging file is excluded, and A lists before B.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, QStringLiteral("A.eml"));
    EXPECT_EQ(entries[0].sender, QStringLiteral("<sender@here.test>"));
    EXPECT_EQ(entries[0].recipients, QStringList{QStringLiteral("two@far.test")});
    EXPECT_EQ(entries[0].tries, 2);
    EXPECT_EQ(entries[0].nextTry, clock.Now().addSecs(3600));
    EXPECT_EQ(entries[0].lastError, QStringLiteral("mx.far.test: 451 4.7.1 Greylisted"));
    EXPECT_EQ(entries[1].id, QStringLiteral("B.eml"));
    EXPECT_EQ(entries[1].sender, QStringLiteral("<>"));
    EXPECT_EQ(entries[1].tries, 0);
    // B has no state file, so it shows zero tries and no scheduled next try.
    EXPECT_FALSE(entries[1].nextTry.isValid());

    SQueueEntry found;
    EXPECT_TRUE(admin.Find(QStringLiteral("A"), &found));   // ".eml" may be left out
    EXPECT_EQ(found.id, QStringLiteral("A.eml"));
    // Rejected ids are an unknown name, the state folder's name, a staging file, a path leaving
    // the queue, and an empty id.
    for (const char* id : {"Z.eml", "state", "C.eml.copy", "../queue/A.eml", ""})
        EXPECT_FALSE(admin.Find(QLatin1String(id), &found)) << id;
}

// A message whose next try is an hour away is tried at once after a retry and a scan request;
// a retry keeps what the state says besides the schedule.
TEST_F(QueueAdminTest, RetryOneAndAllMakeTheRelayTryAtOnce)
{
    // The sink refuses every recipient for now, so each try only raises the try count.
    CRelaySink sink([](const QByteArray&, int) -> QByteArray { return "451 4.3.0 Try later"; });
    settings.predefinedServers = {QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())};
    for (const char* name : {"A.eml", "B.eml"}) {
        WriteQueueFile(QLatin1String(name), {QStringLiteral("x@far.test"), QStringLiteral("y@far.test")});
        SQueueState state = Waiting(1, QStringLiteral("old"));
        state.done = {QStringLiteral("y@far.test")};
        WriteState(QLatin1String(name), state);
    }
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    // Both messages wait an hour, so the first pass connects to nothing.
    EXPECT_EQ(sink.Connections(), 0);

    CQueueAdmin admin(settings);
    QString error;
    EXPECT_EQ(admin.Retry(QStringLiteral("Z.eml"), &error), EQueueResult::NotFound);
    // Retry clears only nextTry; tries and done are kept as they were.
    EXPECT_EQ(admin.Retry(QStringLiteral("A"), &error), EQueueResult::Done);
    SQueueState state;
    ASSERT_TRUE(LoadQueueState(State(QStringLiteral("A.eml")), &state));
    EXPECT_FALSE(state.nextTry.isValid());
    EXPECT_EQ(state.tries, 1);
    EXPECT_EQ(state.done, QStringList{QStringLiteral("y@far.test")});

    // The scan makes the relay pass over the queue now; only A is due, so only A is tried.
    relay->ScanNow();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 2));
    EXPECT_EQ(log.Count(QStringLiteral("Delivery to 'x@far.test' failed for now")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("Delivery to 'y@far.test'")), 0);   // done before
    // A's failed try raised its count to 2; B, still waiting, stays at 1.
    EXPECT_EQ(admin.List()[0].tries, 2);
    EXPECT_EQ(admin.List()[1].tries, 1);

    // RetryAll returns how many messages it made due, here both.
    EXPECT_EQ(admin.RetryAll(&error), 2);
    relay->ScanNow();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 3));
    // Counts are cumulative: one failure from the earlier pass plus one each for A and B now.
    EXPECT_EQ(log.Count(QStringLiteral("Delivery to 'x@far.test' failed for now")), 3);
    EXPECT_EQ(admin.List()[0].tries, 3);
    EXPECT_EQ(admin.List()[1].tries, 2);
}

// Delete takes the queue file and its state; with a report, the sender reads in her local
// mailbox that the remaining recipients were given up. A message without sender gets none.
TEST_F(QueueAdminTest, DeleteWithAndWithoutReport)
{
    // Real settings, a live config and local delivery, so a report ends up as a file in the
    // sender's mailbox.
    QTemporaryDir storeDir;
    CSettingsStore store(storeDir.path() + QStringLiteral("/larkspan.ini"));
    CLiveConfig config;
    config.SetMailFolder(settings.mailFolder);
    config.SetLocalDomains(settings.localDomains);
    config.SetHostName(settings.heloName);
    const QString mailbox = settings.mailFolder + QStringLiteral("sender");
    QDir().mkpath(mailbox);
    CLocalDelivery delivery(config, store, [](int, const QString&) {});
    QStringList announced;
    // The callback receives the path of each report written; the test counts it and hands it to
    // local delivery at once.
    CQueueAdmin admin(QueueAdminSettings(config), [&](const QString& path) {
        announced.append(path);
        delivery.DeliverIncomingMessage(path);
    });

    const struct
    {
        const char* name;
        QByteArray sender;
        bool bounce;
        int reports;
    } cases[] = {
        {"Quiet.eml", "<sender@here.test>", false, 0},
        {"Told.eml", "<sender@here.test>", true, 1},
        {"Report.eml", "<>", true, 0},   // never a report about a report
    };
    int reports = 0;
    for (const auto& c : cases) {
        const QString name = QLatin1String(c.name);
        // Each message has the local sender, one far recipient still pending, and one already
        // done.
        WriteQueueFile(name, {QStringLiteral("sender@here.test"), QStringLiteral("far@far.test"),
                              QStringLiteral("done@far.test")},
                       "Subject: plans\r\n\r\nBody text.\r\n", c.sender);
        SQueueState state = Waiting(4, QStringLiteral("mx.far.test: 421 busy"));
        state.done = {QStringLiteral("done@far.test")};
        WriteState(name, state);
        QString error;
        // Reports add up over the loop, so both the announce count and the mailbox count are
        // checked against the running total.
        EXPECT_EQ(admin.Delete(name, c.bounce, &error), EQueueResult::Done) << c.name;
        EXPECT_FALSE(QFile::exists(QueuePath() + u'/' + name)) << c.name;
        EXPECT_FALSE(QFile::exists(State(name))) << c.name;
        reports += c.reports;
        EXPECT_EQ(announced.size(), reports) << c.name;
        EXPECT_EQ(QDir(mailbox).entryList(QDir::Files).size(), reports) << c.name;
    }
    QString error;
    // The message is gone after its deletion, so deleting it again reports NotFound.
    EXPECT_EQ(admin.Delete(QStringLiteral("Told.eml"), true, &error), EQueueResult::NotFound);
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(BadmailFiles().isEmpty());
    // The drop folder is empty, so local delivery has taken the report out of it.
    EXPECT_TRUE(QDir(DropPath()).entryList(QDir::Files).isEmpty());

    const QStringList delivered = QDir(mailbox).entryList(QDir::Files);
    ASSERT_EQ(delivered.size(), 1);
    const QByteArray report = ReadFile(mailbox + u'/' + delivered[0]);
    // The report gives up only the pending far recipient, with status 5.0.0, and quotes the
    // original Subject.
    for (const char* part : {"x-sender: <>\r\nx-receiver: <sender@here.test>\r\n",
                             "Subject: Message not delivered\r\n", "  <far@far.test>\r\n    deleted by the administrator\r\n",
                             "Final-Recipient: rfc822; far@far.test\r\nAction: failed\r\nStatus: 5.0.0\r\n",
                             "Subject: plans\r\n"}) {
        EXPECT_TRUE(report.contains(part)) << part << "\n" << report.toStdString();
    }
    EXPECT_FALSE(report.contains("done@far.test"));
    EXPECT_FALSE(report.contains("Final-Recipient: rfc822; sender@here.test"));
}

// The administrator deletes the message the relay is sending at that moment: the relay ends
// that dialogue, finds the file gone, and goes on with the next message as before.
TEST_F(QueueAdminTest, DeletingTheMessageBeingSentLosesNothingElse)
{
    // These flags let the test see that the sink is holding the slow dialogue and then let it go.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The callback blocks on the slow recipient until released, or for at most 20 s, then refuses
    // it for now.
    CRelaySink sink([&](const QByteArray& rcpt, int) -> QByteArray {
        if (rcpt.contains("slow@")) {
            held = true;
            for (int waited = 0; !release && waited < 20000; waited += 10)
                QThread::msleep(10);
            return "451 4.3.0 Try later";
        }
        return "250 OK";
    });
    settings.predefinedServers = {QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())};
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("slow@far.test")});
    WriteQueueFile(QStringLiteral("B.eml"), {QStringLiteral("next@far.test")});
    StartRelay();
    // Waits until the relay is stuck in the middle of the dialogue for A.
    for (int waited = 0; !held && waited < 20000; waited += 10)
        QThread::msleep(10);
    ASSERT_TRUE(held);

    CQueueAdmin admin(settings);
    QString error;
    // The deletion succeeds even though the relay is still inside A's dialogue.
    EXPECT_EQ(admin.Delete(QStringLiteral("A.eml"), false, &error), EQueueResult::Done);
    release = true;
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    ASSERT_TRUE(sink.WaitForMessages(1));
    // A's recipient got a 451, so the only message the sink took is B's.
    EXPECT_EQ(sink.Messages()[0].rcptTo, QList<QByteArray>{"RCPT TO: next@far.test"});
    EXPECT_TRUE(QueueFiles().isEmpty());
    // No state file is left for A, although its last try failed.
    EXPECT_TRUE(StateFiles().isEmpty());
    EXPECT_TRUE(admin.List().isEmpty());
    EXPECT_TRUE(BadmailFiles().isEmpty());
    EXPECT_EQ(admin.Retry(QStringLiteral("A.eml"), &error), EQueueResult::NotFound);
}

} // namespace
