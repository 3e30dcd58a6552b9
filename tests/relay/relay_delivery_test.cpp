// Delivery of queue files to remote hosts: where the hosts come from (predefined records, "*",
// the relay's own cache, an MX query), the order they are tried in, the badmail copy, and a
// stop in the middle of a dialogue.
#include "relay_sink.h"
#include "relay_test_support.h"

#include "relay/peers/dns_packet.h"
#include "relay/peers/scripted_smtp_peer.h"
#include "relay/peers/udp_peer.h"

namespace {

constexpr int kAuthoritativeAnswer = 0x8580;   // QR, AA, RD, RA; RCODE 0

// A DNS server that answers every MX query with the given exchanges, in the given order.
QList<SUdpSend> AnswerMx(const QByteArray& query, const QList<QPair<int, QByteArray>>& exchanges)
{
    QList<SRecordSpec> answers;
    for (const auto& [preference, host] : exchanges)
        answers.append({"far.test", 15, CDnsPacket::MxData(preference, host)});
    return {{BuildResponse(query, kAuthoritativeAnswer, answers)}};
}

class RelayDeliveryTest : public RelayFixture
{
protected:
    void SetUp() override
    {
        RelayFixture::SetUp();
        settings.smtpPort = sink.Port();
        settings.dnsServer = dns.Server();
    }

    CRelaySink sink;
    CUdpPeer dns{[](const QByteArray& query, int) {
        // 127.0.0.2 refuses: the sink listens on 127.0.0.1 only. The answer lists the
        // preference-20 host first.
        return AnswerMx(query, {{20, "127.0.0.1"}, {10, "127.0.0.2"}});
    }};
};

TEST_F(RelayDeliveryTest, PredefinedRecordsAreUsedWithoutDns)
{
    CRelaySink other;
    settings.predefinedServers = {QStringLiteral("Far.test|127.0.0.1:%1").arg(other.Port()),
                          QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())};
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("a@far.test"), QStringLiteral("b@elsewhere.test"),
                                             QStringLiteral("c@third.test")});
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    ASSERT_EQ(other.Messages().size(), 1);
    EXPECT_EQ(other.Messages()[0].rcptTo, QList<QByteArray>{"RCPT TO: a@far.test"});
    ASSERT_EQ(sink.Messages().size(), 2);
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Delivering email to 'b@elsewhere.test' (127.0.0.1:")), 1);
    EXPECT_TRUE(dns.Queries().isEmpty());
    EXPECT_TRUE(BadmailFiles().isEmpty());
}

TEST_F(RelayDeliveryTest, TriesHostsByPreferenceAndAsksOncePerDomain)
{
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("one@far.test"), QStringLiteral("two@far.test")});
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    const QStringList expected{
        QStringLiteral("<RELAY> Delivering email to 'one@far.test' (127.0.0.2)"),
        QStringLiteral("<RELAY> Cannot connect to remote server."),
        QStringLiteral("<RELAY> Delivering email to 'one@far.test' (127.0.0.1)"),
    };
    QStringList tried;
    for (const QString& line : log.Lines()) {
        if (line.contains(QLatin1String("one@far.test'")) || line.contains(QLatin1String("Cannot connect")))
            tried.append(line);
    }
    EXPECT_EQ(tried.mid(0, 3), expected);
    EXPECT_EQ(sink.Messages().size(), 2);
    EXPECT_EQ(dns.Queries().size(), 1);
    EXPECT_TRUE(BadmailFiles().isEmpty());
    EXPECT_TRUE(QueueFiles().isEmpty());
}

// A domain that takes no mail fails its recipients for good: one report for the message names
// both, and the badmail folder keeps the message. A host that cannot be reached fails only for
// now: the message waits for its next try.
TEST_F(RelayDeliveryTest, NoMailHostFailsForGoodUnreachableHostForNow)
{
    // A null MX answer: the domain takes no mail; failed lookups are asked again.
    CUdpPeer nullMx([](const QByteArray& query, int) { return AnswerMx(query, {{0, ""}}); });
    settings.dnsServer = nullMx.Server();
    settings.predefinedServers = {QStringLiteral("refusing.test|127.0.0.2:%1").arg(sink.Port())};
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("x@far.test"), QStringLiteral("y@far.test")});
    WriteQueueFile(QStringLiteral("B.eml"), {QStringLiteral("z@refusing.test")});
    StartRelay();
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> DNS Lookup for 'far.test' failed!")), 2);
    EXPECT_EQ(nullMx.Queries().size(), 2);
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Copying message to: ") + BadmailPath() + u'/'), 1);
    EXPECT_EQ(BadmailFiles(), QStringList{QStringLiteral("A.eml")});
    EXPECT_EQ(QueueFiles(), QStringList{QStringLiteral("B.eml")});
    EXPECT_EQ(StateFiles(), QStringList{QStringLiteral("B.eml")});
    EXPECT_EQ(log.Count(QStringLiteral("<RELAY> Delivery to 'z@refusing.test' failed for now: 127.0.0.2: cannot connect")), 1);
    const QList<QByteArray> reports = Reports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("Final-Recipient: rfc822; x@far.test\r\nAction: failed\r\nStatus: 5.1.10\r\n"));
    EXPECT_TRUE(reports[0].contains("Final-Recipient: rfc822; y@far.test\r\n"));
    EXPECT_EQ(sink.Connections(), 0);
}

// A stop in the middle of a dialogue keeps the file; the recipient a host already took is
// written down and not sent again when the relay starts anew.
TEST_F(RelayDeliveryTest, StopEndsADialogueAndKeepsTheFile)
{
    CScriptedSmtpPeer silent({""});   // accepts the connection and never greets
    settings.predefinedServers = {QStringLiteral("first.test|127.0.0.1:%1").arg(sink.Port()),
                          QStringLiteral("*|127.0.0.1:%1").arg(silent.Port())};
    settings.relayTimeout = 600;
    WriteQueueFile(QStringLiteral("A.eml"), {QStringLiteral("a@first.test"), QStringLiteral("b@far.test"),
                                             QStringLiteral("c@far.test")});
    StartRelay();
    ASSERT_TRUE(sink.WaitForMessages(1));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Connected to SMTP server."), 2));
    relay->Stop();
    EXPECT_EQ(QueueFiles(), QStringList{QStringLiteral("A.eml")});
    EXPECT_EQ(ReadFile(StatePath() + QStringLiteral("/A.eml")), "Done: a@first.test\r\n");
    EXPECT_TRUE(BadmailFiles().isEmpty());
    EXPECT_EQ(log.Count(QStringLiteral("Delivering email to 'c@far.test'")), 0);
    EXPECT_EQ(log.Count(QStringLiteral("Finished delivery of mail.")), 0);

    settings.predefinedServers = {QStringLiteral("*|127.0.0.1:%1").arg(sink.Port())};
    StartRelay();
    ASSERT_TRUE(sink.WaitForMessages(3));
    ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail.")));
    QList<QByteArray> served;
    for (const SSinkMessage& m : sink.Messages())
        served += m.rcptTo;
    EXPECT_EQ(served, (QList<QByteArray>{"RCPT TO: a@first.test", "RCPT TO: b@far.test", "RCPT TO: c@far.test"}));
    EXPECT_TRUE(QueueFiles().isEmpty());
    EXPECT_TRUE(StateFiles().isEmpty());
}

} // namespace
