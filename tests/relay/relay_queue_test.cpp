// The relay thread over its queue folder: which files it handles and when, which recipients it
// serves, and what becomes of each queue file.
#include "relay_sink.h"
#include "relay_test_support.h"

#include "base/settings_store.h"
#include "base/setting_keys.h"

namespace {

class RelayQueueTest : public RelayFixture
{
protected:
    void SetUp() override
    {
        RelayFixture::SetUp();
        settings.predefinedServers = {QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())};
    }

    CRelaySink sink;
};

TEST_F(RelayQueueTest, RelaysTheStoredMessageUnchanged)
{
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("friend@far.test")},
                   "Subject: hi\r\n\r\nx-sender: in the body\r\n..stuffed\r\n");
    StartRelay();
    ASSERT_TRUE(sink.WaitForMessages(1));
    const SSinkMessage m = sink.Messages().first();
    EXPECT_EQ(m.mailFrom, "MAIL FROM: <sender@here.test>");
    EXPECT_EQ(m.rcptTo, QList<QByteArray>{"RCPT TO: friend@far.test"});
    // The stored lines, then the empty line the relay has always added, then the end.
    EXPECT_EQ(m.data, "Received: from client (127.0.0.1)\r\nSubject: hi\r\n\r\n"
                      "x-sender: in the body\r\n..stuffed\r\n\r\n.\r\n");
    ASSERT_TRUE(log.WaitFor(QStringLiteral("<RELAY> Finished delivery of mail.")));
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(BadmailFiles().isEmpty());
}

TEST_F(RelayQueueTest, HandlesFilesAtStartAndNewFilesAtOnce)
{
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("a@far.test")});
    StartRelay();   // no store: the scan interval is the default minute
    ASSERT_TRUE(sink.WaitForMessages(1));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));

    // Written directly into the watched folder: the relay may see the name while the file is
    // still open for writing, and waits for it.
    WriteQueueFile(QStringLiteral("B.eml"), {QStringLiteral("b@far.test")});
    ASSERT_TRUE(sink.WaitForMessages(2));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 2));
    EXPECT_EQ(sink.Messages()[1].rcptTo, QList<QByteArray>{"RCPT TO: b@far.test"});
    EXPECT_EQ(log.Count(QStringLiteral("Checking file: B.eml")), 1);
    // The relay's own deletions start no further pass.
    EXPECT_EQ(log.Count(QStringLiteral("Detected new messages in queue.")), 2);
    EXPECT_EQ(log.Count(QStringLiteral("WARNING: Processing undetected messages in queue.")), 0);
    EXPECT_TRUE(QueueFiles().isEmpty());
}

// Recipients past "MaxRecipients" used to be dropped without a word; they wait in the queue
// file for the next try, which follows at once.
TEST_F(RelayQueueTest, ServesRecipientsUpToTheLimitAndKeepsTheRest)
{
    settings.maxRecipients = 2;
    // A limit of N lets N + 1 recipients through in one try, as it always has.
    WriteQueueFile(QStringLiteral("Five.eml"),
                   {QStringLiteral("r0@far.test"), QStringLiteral("r1@here.test"), QStringLiteral("r2@far.test"),
                    QStringLiteral("r3@far.test"), QStringLiteral("r4@far.test")});
    WriteQueueFile(QStringLiteral("Local.eml"), {QStringLiteral("me@HERE.test"), QStringLiteral("you@here.test")});
    StartRelay();
    ASSERT_TRUE(sink.WaitForMessages(4));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 2));
    QList<QByteArray> served;
    for (const SSinkMessage& m : sink.Messages())
        served += m.rcptTo;
    EXPECT_EQ(served, (QList<QByteArray>{"RCPT TO: r0@far.test", "RCPT TO: r2@far.test",
                                         "RCPT TO: r3@far.test", "RCPT TO: r4@far.test"}));
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Five.eml stays in the queue for 2 recipient(s)")), 1);
    EXPECT_EQ(sink.Connections(), 4);   // none for the all-local file
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(StateFiles().isEmpty());
    EXPECT_TRUE(BadmailFiles().isEmpty());
}

TEST_F(RelayQueueTest, FileWithoutRecipientsGoesToBadmail)
{
    QFile file(QueuePath() + QStringLiteral("/NoRcpt.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x-sender: a@here.test\r\nSubject: x-receiver: b@far.test\r\n");
    file.close();
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Unable to determine recipients for NoRcpt.eml")), 1);
    EXPECT_EQ(BadmailFiles(), QStringList{QStringLiteral("NoRcpt.eml")});
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_EQ(sink.Connections(), 0);
}

// A file whose badmail copy fails stays in the queue; the time-out scan finds it again.
TEST_F(RelayQueueTest, ScanFindsFilesLeftInTheQueue)
{
    QTemporaryDir iniDir;
    CSettingsStore store(iniDir.filePath(QStringLiteral("relay.ini")));
    store.WriteProfileInt(Keys::kSettings, Keys::kScanInterval, 5);
    QFile file(QueuePath() + QStringLiteral("/Stuck.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Subject: no envelope\r\n");
    file.close();
    // A plain file where the badmail folder should be: no copy can be placed there.
    QFile blocker(BadmailPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    StartRelay(&store);
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    EXPECT_EQ(log.Count(QStringLiteral("[error] <RELAY> ERROR: Could not copy Stuck.eml to ")), 1);
    EXPECT_EQ(QueueFiles(), QStringList{QStringLiteral("Stuck.eml")});

    ASSERT_TRUE(log.WaitFor(QStringLiteral("<RELAY> WARNING: Processing undetected messages in queue.")));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 2));
    EXPECT_EQ(QueueFiles(), QStringList{QStringLiteral("Stuck.eml")});

    ASSERT_TRUE(QFile::remove(BadmailPath()));
    ASSERT_TRUE(QDir().mkpath(BadmailPath()));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("WARNING: Processing undetected messages in queue."), 2));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 3));
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_EQ(BadmailFiles(), QStringList{QStringLiteral("Stuck.eml")});
}

TEST_F(RelayQueueTest, FileOpenForWritingIsHandledOnceClosed)
{
    StartRelay();
    QFile file(QueuePath() + QStringLiteral("/Slow.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x-sender: a@here.test\r\nx-receiver: slow@far.test\r\n");
    file.flush();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Checking file: Slow.eml")));
    file.write("Subject: written later\r\n");
    file.close();
    ASSERT_TRUE(sink.WaitForMessages(1));
    EXPECT_EQ(sink.Messages().first().data, "Subject: written later\r\n\r\n.\r\n");
}

} // namespace
