// Messages that cannot be delivered at once: the retry schedule (walked through with a clock
// the test moves), the rewrite of the queue file, and the delivery reports to the sender.
#include "relay_sink.h"
#include "relay_test_support.h"

#include "relay/peers/child_process.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kBody = "Subject: about lunch\r\nMessage-ID: <m1@here.test>\r\n\r\nSee you at noon.\r\n";

class RelayRetryTest : public RelayFixture
{
protected:
    QByteArray State(const QString& name) const { return ReadFile(StatePath() + u'/' + name); }
    void UseHost(quint16 port) { settings.predefinedServers = {QStringLiteral("*|127.0.0.1:%1").arg(port)}; }
};

unsigned FileMode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A greylisting host (450 at the first try) gets the message at the next try, and nothing else
// happens: no report, no badmail copy. The recipient the host took at once is not sent again,
// and the queue file shrinks by it without touching the mailbox copy it shares its data with.
TEST_F(RelayRetryTest, GreylistedRecipientIsDeliveredAtTheNextTry)
{
    CRelaySink sink([](const QByteArray& rcpt, int connection) -> QByteArray {
        return rcpt.contains("grey@") && connection == 2 ? "450 4.7.1 Greylisted, try again later" : "250 OK";
    });
    UseHost(sink.Port());
    WriteQueueFile(QStringLiteral("G.eml"), {QStringLiteral("early@far.test"), QStringLiteral("grey@far.test")}, kBody);
    const QString mailbox = QueuePath() + QStringLiteral("/../alice");
    ASSERT_TRUE(QDir().mkpath(mailbox));
    ASSERT_EQ(::link(QFile::encodeName(QueuePath() + QStringLiteral("/G.eml")).constData(),
                     QFile::encodeName(mailbox + QStringLiteral("/G.eml")).constData()), 0);
    const QByteArray original = ReadFile(mailbox + QStringLiteral("/G.eml"));

    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Delivery to 'grey@far.test' failed for now: "
                                       "127.0.0.1: 450 4.7.1 Greylisted, try again later")), 1);
    EXPECT_EQ(State(QStringLiteral("G.eml")),
              "Arrival: 2026-03-01T07:04:05Z\r\nSender: <sender@here.test>\r\nRecipient: grey@far.test\r\n"
              "Tries: 1\r\nNext-Try: 2026-03-01T07:09:05Z\r\n"
              "Last-Error: 127.0.0.1: 450 4.7.1 Greylisted, try again later\r\n");
    EXPECT_EQ(ReadFile(QueuePath() + QStringLiteral("/G.eml")),
              "x-sender: <sender@here.test>\r\nx-receiver: grey@far.test\r\n"
              "Received: from client (127.0.0.1)\r\n" + kBody);
    EXPECT_EQ(ReadFile(mailbox + QStringLiteral("/G.eml")), original);

    AdvanceAndScan(4 * 60);   // not due yet
    EXPECT_EQ(sink.Connections(), 2);
    AdvanceAndScan(60);
    ASSERT_EQ(sink.Messages().size(), 2);
    EXPECT_EQ(sink.Messages()[0].rcptTo, QList<QByteArray>{"RCPT TO: early@far.test"});
    EXPECT_EQ(sink.Messages()[1].rcptTo, QList<QByteArray>{"RCPT TO: grey@far.test"});
    EXPECT_EQ(sink.Connections(), 3);
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(StateFiles().isEmpty());
    EXPECT_TRUE(BadmailFiles().isEmpty());
    EXPECT_TRUE(Reports().isEmpty());
    EXPECT_TRUE(Announced().isEmpty());
}

// One recipient of two is refused: the other gets the message, the sender one report that
// names the refused one with the host's words, and the badmail folder keeps a copy.
TEST_F(RelayRetryTest, RefusedRecipientGetsOneReport)
{
    CRelaySink sink([](const QByteArray& rcpt, int) -> QByteArray {
        return rcpt.contains("bad@") ? "550 5.1.1 <bad@far.test>: no such user here" : "250 OK";
    });
    UseHost(sink.Port());
    WriteQueueFile(QStringLiteral("P.eml"), {QStringLiteral("good@far.test"), QStringLiteral("bad@far.test")}, kBody);
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));

    ASSERT_EQ(sink.Messages().size(), 1);
    EXPECT_EQ(sink.Messages()[0].rcptTo, QList<QByteArray>{"RCPT TO: good@far.test"});
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(StateFiles().isEmpty());
    EXPECT_EQ(BadmailFiles(), QStringList{QStringLiteral("P.eml")});
    const QList<QByteArray> reports = Reports();
    ASSERT_EQ(reports.size(), 1);
    ASSERT_EQ(Announced().size(), 1);
    EXPECT_EQ(ReadFile(Announced()[0]), reports[0]);
    // A report is a message like any other: its owner's alone, as it is linked into mailboxes.
    EXPECT_EQ(FileMode(Announced()[0]), 0600u);
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Delivery report for P.eml sent to <sender@here.test>.")), 1);

    const QByteArray& report = reports[0];
    EXPECT_TRUE(report.startsWith("x-sender: <>\r\nx-receiver: <sender@here.test>\r\n"
                                  "From: Mail Delivery System <MAILER-DAEMON@relay.here.test>\r\n"
                                  "To: <sender@here.test>\r\n"));
    for (const char* part : {"\r\nAuto-Submitted: auto-replied\r\n",
                             "\r\nContent-Type: multipart/report; report-type=delivery-status;\r\n",
                             "\r\nReporting-MTA: dns; relay.here.test\r\n"
                             "Arrival-Date: Sun, 01 Mar 2026 07:04:05 +0000\r\n\r\n"
                             "Final-Recipient: rfc822; bad@far.test\r\nAction: failed\r\nStatus: 5.1.1\r\n"
                             "Remote-MTA: dns; 127.0.0.1\r\n"
                             "Diagnostic-Code: smtp; 550 5.1.1 <bad@far.test>: no such user here\r\n",
                             "127.0.0.1 answered: 550 5.1.1 <bad@far.test>: no such user here\r\n",
                             "Content-Type: text/rfc822-headers\r\n",
                             "Subject: about lunch\r\nMessage-ID: <m1@here.test>\r\n"}) {
        EXPECT_TRUE(report.contains(part)) << part << "\n" << report.toStdString();
    }
    EXPECT_FALSE(report.contains("good@far.test"));
    EXPECT_FALSE(report.contains("See you at noon."));   // the headers only
}

// A host that is down for the first two tries gets the message at the third, 5 and then 10
// minutes later; the schedule survives a restart of the relay, whose start tries what is due.
TEST_F(RelayRetryTest, HostDownForTwoTries)
{
    const quint16 port = FreeUdpTcpLoopbackPort();
    UseHost(port);
    WriteQueueFile(QStringLiteral("D.eml"), {QStringLiteral("a@far.test")});
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    EXPECT_TRUE(State(QStringLiteral("D.eml")).contains("Tries: 1\r\nNext-Try: 2026-03-01T07:09:05Z\r\n"
                                                        "Last-Error: 127.0.0.1: cannot connect to 127.0.0.1 port"));
    // The schedule names sender and recipients: its owner's alone, like the message.
    EXPECT_EQ(FileMode(StatePath() + QStringLiteral("/") + StateFiles().value(0)), 0600u);

    relay.reset();
    StartRelay();   // nothing is due yet
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 2));
    EXPECT_EQ(log.Count(QStringLiteral("Checking file: D.eml")), 1);
    relay.reset();
    clock.Advance(5 * 60);
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), 3));
    EXPECT_TRUE(State(QStringLiteral("D.eml")).contains("Tries: 2\r\nNext-Try: 2026-03-01T07:19:05Z\r\n"));

    CRelaySink sink([](const QByteArray&, int) -> QByteArray { return "250 OK"; }, port);
    AdvanceAndScan(10 * 60);
    ASSERT_EQ(sink.Messages().size(), 1);
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(StateFiles().isEmpty());
    EXPECT_TRUE(BadmailFiles().isEmpty());
    EXPECT_TRUE(Reports().isEmpty());
}

// A message that is still not delivered after "DelayWarningHours" brings its sender one
// warning; when "QueueLifetime" ends the sender gets the final report, and the badmail folder
// the message.
TEST_F(RelayRetryTest, DelayWarningThenLifetimeEnds)
{
    UseHost(FreeUdpTcpLoopbackPort());
    WriteQueueFile(QStringLiteral("L.eml"), {QStringLiteral("a@far.test"), QStringLiteral("b@far.test")}, kBody);
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    EXPECT_TRUE(Reports().isEmpty());

    AdvanceAndScan(4 * 3600);
    QList<QByteArray> reports = Reports();
    ASSERT_EQ(reports.size(), 1);
    for (const char* part : {"Subject: Message delayed\r\n",
                             "Final-Recipient: rfc822; a@far.test\r\nAction: delayed\r\nStatus: 4.4.1\r\n"
                             "Will-Retry-Until: Wed, 04 Mar 2026 07:04:05 +0000\r\n",
                             "Final-Recipient: rfc822; b@far.test\r\nAction: delayed\r\n"}) {
        EXPECT_TRUE(reports[0].contains(part)) << part << "\n" << reports[0].toStdString();
    }
    AdvanceAndScan(4 * 3600);
    EXPECT_EQ(Reports().size(), 1);   // warned once
    EXPECT_EQ(QueueFiles(), QStringList{QStringLiteral("L.eml")});

    AdvanceAndScan(64 * 3600);
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Giving up on L.eml: not delivered within 72 hours.")), 1);
    reports = Reports();
    ASSERT_EQ(reports.size(), 2);
    const QByteArray& final = reports[0].contains("Action: failed") ? reports[0] : reports[1];
    for (const char* part : {"Subject: Message not delivered\r\n",
                             "Final-Recipient: rfc822; a@far.test\r\nAction: failed\r\nStatus: 4.4.7\r\n",
                             "Final-Recipient: rfc822; b@far.test\r\nAction: failed\r\nStatus: 4.4.7\r\n",
                             "within 72 hours"}) {
        EXPECT_TRUE(final.contains(part)) << part << "\n" << final.toStdString();
    }
    EXPECT_EQ(BadmailFiles(), QStringList{QStringLiteral("L.eml")});
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(StateFiles().isEmpty());
}

// No report about a message without sender (a report itself: reports must not bounce back and
// forth), nor to a blocked sender; the badmail folder keeps both all the same.
TEST_F(RelayRetryTest, NoReportForEmptyOrBlockedSender)
{
    CRelaySink sink("550 5.7.1 not here");
    UseHost(sink.Port());
    settings.blockedSenders = {QStringLiteral("spammer@bad.test")};
    WriteQueueFile(QStringLiteral("E.eml"), {QStringLiteral("a@far.test")}, kBody, "<>");
    WriteQueueFile(QStringLiteral("B.eml"), {QStringLiteral("a@far.test")}, kBody, "<spammer@bad.test>");
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> No delivery report for E.eml: it has no sender.")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> No delivery report for B.eml: its sender spammer@bad.test is blocked.")), 1);
    EXPECT_TRUE(Reports().isEmpty());
    EXPECT_TRUE(Announced().isEmpty());
    EXPECT_EQ(BadmailFiles(), (QStringList{QStringLiteral("B.eml"), QStringLiteral("E.eml")}));
    EXPECT_TRUE(QueueFiles().isEmpty());
}

} // namespace
