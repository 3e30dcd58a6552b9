// The relay's SMTP client against scripted hosts for the edges of the reply rules and the
// dialogue, and against a real SMTP server (aiosmtpd) for a whole delivery.
#include "net/tls_certificate.h"
#include "relay/smtp_client_events.h"
#include "relay/smtp_client_socket.h"
#include "relay/stop_signal.h"

#include "relay/peers/child_process.h"
#include "relay/peers/qt_print.h"
#include "relay/peers/scripted_smtp_peer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Every event from the client goes into one list in order, with connect and disconnect as
// bracketed markers, so tests can check where they fall among the dialogue lines, for example that
// "[connected]" is always entry 0.
class CRecordingEvents : public CSmtpClientEvents
{
public:
    void OnLog(const QString& text) override { log << text; }
    void OnConnected() override { log << "[connected]"; }
    void OnDisconnected() override { log << "[disconnected]"; }
    QStringList log;
};

// The message in its wire form after DATA: "..dot" is the stuffed form of ".dot", and the closing
// "." line ends the data. The real server below stores it as "line one\r\n.dot\r\n".
const QByteArray kMessage = "Subject: hello\r\n\r\nline one\r\n..dot\r\n.";

// One row of the dialogue table: a scripted host's replies, the input to Deliver, and what the
// host, the result and the log must show afterwards.
struct SDialogue
{
    const char* what;
    // Each entry is one whole reply, sent when the client's next line arrives. An empty entry is
    // silence, and "<close>" makes the host hang up.
    QList<QByteArray> replies;  // the greeting first
    QString recipients;
    // Seconds for SetRelayTimeout. The rows use 0 and 1 to reach the paths where no reply comes in
    // time.
    int timeout;
    bool result;
    // Lines in the order the host got them. The whole data phase counts as a single entry, kData.
    QList<QByteArray> received;  // what the host got
    QString logLine;             // must appear in the client's log
};

// What the host records for the data phase: kMessage plus the CR LF the client puts after its
// final "." line.
const QByteArray kData = kMessage + "\r\n";

// Deliver returns true in every row, even where GetResult is false. Its value tells only whether a
// dialogue with the host took place, and NoConnection below shows it false when there is none.
TEST(SmtpClient, DialogueTable)
{
    // Notable rows: in the second, "251 other" and "25" do not end the reply to MAIL FROM, so it
    // ends only at "250 done". A 500 to QUIT still leaves the result true, because acceptance is
    // decided at "250 queued". A timeout of 0 fails even though the greeting is already waiting.
    const QList<SDialogue> cases = {
        {"whole dialogue, multi-line greeting, two recipients",
         {"220-first\r\n220-second\r\n220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n",
          "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"},
         " a@remote.test,\tb@remote.test", 5, true,
         {"EHLO relay.test", "MAIL FROM: <50%off@sender.test>", "RCPT TO: a@remote.test",
          "RCPT TO: b@remote.test", "DATA", kData, "QUIT"},
         "[disconnected]"},
        {"a bare 250 ends its reply; lines of another code or too short do not end a reply",
         {"220 ready\r\n", "250\r\n", "250-a\r\n251 other\r\n25\r\n250-b\r\n250 done\r\n",
          "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"},
         "a@remote.test", 5, true,
         {"EHLO relay.test", "MAIL FROM: <50%off@sender.test>", "RCPT TO: a@remote.test",
          "DATA", kData, "QUIT"},
         "250 done"},
        {"251 to RCPT TO ends the dialogue without QUIT",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "251 will forward\r\n"},
         "a@remote.test, b@remote.test", 5, false,
         {"EHLO relay.test", "MAIL FROM: <50%off@sender.test>", "RCPT TO: a@remote.test"},
         "Invalid response, expecting 250."},
        {"500 to QUIT after the message was accepted",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
          "250 queued\r\n", "500 what\r\n"},
         "a@remote.test", 5, true,
         {"EHLO relay.test", "MAIL FROM: <50%off@sender.test>", "RCPT TO: a@remote.test",
          "DATA", kData, "QUIT"},
         "Invalid response, expecting 221."},
        {"no greeting within the time-out", {""}, "a@remote.test", 1, false, {},
         "Invalid response, expecting 220."},
        {"no time at all for a reply", {"220 ready\r\n"}, "a@remote.test", 0, false, {},
         "Invalid response, expecting 220."},
        {"the host hangs up instead of answering DATA",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "<close>"},
         "a@remote.test", 5, false,
         {"EHLO relay.test", "MAIL FROM: <50%off@sender.test>", "RCPT TO: a@remote.test", "DATA"},
         "Connection closed."},
        {"a reply whose lines stop coming counts by the code of its first line",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
          "250-queued\r\n", "<close>"},
         "a@remote.test", 1, true,
         {"EHLO relay.test", "MAIL FROM: <50%off@sender.test>", "RCPT TO: a@remote.test",
          "DATA", kData, "QUIT"},
         "250-queued"},
        {"a host that does not know EHLO gets HELO",
         {"220 ready\r\n", "502 what\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
          "250 queued\r\n", "221 bye\r\n"},
         "a@remote.test", 5, true,
         {"EHLO relay.test", "HELO relay.test", "MAIL FROM: <50%off@sender.test>",
          "RCPT TO: a@remote.test", "DATA", kData, "QUIT"},
         "221 bye"},
        {"EHLO refused for now ends the dialogue",
         {"220 ready\r\n", "421 busy\r\n"}, "a@remote.test", 5, false, {"EHLO relay.test"},
         "Invalid response, expecting 250."},
        {"STARTTLS offered, then refused: the mail goes on without TLS",
         {"220 ready\r\n", "250-hi\r\n250-8BITMIME\r\n250 STARTTLS\r\n", "454 not now\r\n",
          "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"},
         "a@remote.test", 5, true,
         {"EHLO relay.test", "STARTTLS", "MAIL FROM: <50%off@sender.test>",
          "RCPT TO: a@remote.test", "DATA", kData, "QUIT"},
         "454 not now"},
        {"354 expected after DATA",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "554 no\r\n"},
         "a@remote.test", 5, false,
         {"EHLO relay.test", "MAIL FROM: <50%off@sender.test>", "RCPT TO: a@remote.test", "DATA"},
         "Invalid response, expecting 354."},
    };
    // Each row gets a fresh host and a fresh recorder, so no reply or log line carries over from
    // the row before.
    for (const SDialogue& c : cases) {
        CScriptedSmtpPeer peer(c.replies);
        CRecordingEvents events;
        {
            // The client lives in an inner block, so it is destroyed before the host's record is
            // compared below.
            CSmtpClientSocket client;
            client.SetEvents(&events);
            client.SetHeloName("relay.test");
            client.SetRelayTimeout(c.timeout);
            // The '%' in the sender reaches MAIL FROM unchanged in every row, as the expected
            // lines show.
            EXPECT_TRUE(client.Deliver("127.0.0.1", peer.Port(), "<50%off@sender.test>",
                                       c.recipients, kMessage))
                << c.what;
            EXPECT_EQ(client.GetResult(), c.result) << c.what;
        }
        EXPECT_EQ(peer.Received(), c.received) << c.what;
        EXPECT_TRUE(events.log.contains(c.logLine)) << c.what << "\n" << events.log.join('\n').toStdString();
        // Even the rows without a greeting log "[connected]" first: the TCP connection succeeds in
        // all of them.
        EXPECT_EQ(events.log.value(0), "[connected]") << c.what;
    }
}

// Where the dialogue stops decides whether the refusal is for good: a 5xx from MAIL FROM on
// refuses the message, anything before it or any other failure only this host, for now.
TEST(SmtpClient, RefusalForGoodOrForNow)
{
    // A row for the status check: the scripted replies, the timeout, and the status and text the
    // client must end with.
    struct SCase
    {
        const char* what;
        QList<QByteArray> replies;
        int timeout;
        EDeliveryStatus status;
        // A reply of two lines is joined with a space ("550-5.1.1 no such 550 5.1.1 user").
        // Failures that are not replies get words of their own, and an accepted message leaves the
        // text empty.
        QString text;
    };
    // The usual greeting, reused at the start of most rows.
    const QByteArray greet = "220 ready\r\n";
    // A plain 250 that answers EHLO, MAIL FROM, RCPT TO or the message, depending on where it
    // stands in a row.
    const QByteArray ok = "250 ok\r\n";
    // A 554 greeting and a refused HELO both come before MAIL FROM and so count as temporary. A
    // 251 to RCPT TO is not taken as success and counts as temporary too.
    const QList<SCase> cases = {
        {"greeting refused", {"554 no service\r\n"}, 5, EDeliveryStatus::Temporary, "554 no service"},
        {"EHLO and then HELO refused", {greet, "500 what\r\n", "550 who\r\n"}, 5, EDeliveryStatus::Temporary,
         "550 who"},
        {"sender refused", {greet, ok, "553 5.1.8 bad sender\r\n"}, 5, EDeliveryStatus::Permanent,
         "553 5.1.8 bad sender"},
        {"recipient refused, two lines", {greet, ok, ok, "550-5.1.1 no such\r\n550 5.1.1 user\r\n"}, 5,
         EDeliveryStatus::Permanent, "550-5.1.1 no such 550 5.1.1 user"},
        {"greylisted", {greet, ok, ok, "450 4.7.1 try later\r\n"}, 5, EDeliveryStatus::Temporary,
         "450 4.7.1 try later"},
        {"an unexpected success code", {greet, ok, ok, "251 will forward\r\n"}, 5,
         EDeliveryStatus::Temporary, "251 will forward"},
        {"DATA refused", {greet, ok, ok, ok, "554 no valid recipients\r\n"}, 5, EDeliveryStatus::Permanent,
         "554 no valid recipients"},
        {"message refused", {greet, ok, ok, ok, "354 go\r\n", "552 too big\r\n"}, 5,
         EDeliveryStatus::Permanent, "552 too big"},
        {"message deferred", {greet, ok, ok, ok, "354 go\r\n", "451 local error\r\n"}, 5,
         EDeliveryStatus::Temporary, "451 local error"},
        {"hang-up", {greet, ok, ok, "<close>"}, 5, EDeliveryStatus::Temporary, "connection closed by the host"},
        {"silence", {greet, ok, ok, ok, "354 go\r\n", ""}, 1, EDeliveryStatus::Temporary,
         "no reply within 1 seconds"},
        {"accepted, QUIT refused", {greet, ok, ok, ok, "354 go\r\n", "250 queued\r\n", "500 what\r\n"}, 5,
         EDeliveryStatus::Accepted, ""},
    };
    for (const SCase& c : cases) {
        CScriptedSmtpPeer peer(c.replies);
        CSmtpClientSocket client;
        client.SetHeloName("relay.test");
        client.SetRelayTimeout(c.timeout);
        // A connection is made in every row, so Deliver returns true whatever the status turns out
        // to be.
        EXPECT_TRUE(client.Deliver("127.0.0.1", peer.Port(), "<s@x.test>", "r@y.test", kMessage)) << c.what;
        EXPECT_EQ(client.Status(), c.status) << c.what;
        EXPECT_EQ(client.StatusText(), c.text) << c.what;
    }

    // With no host at all, the failure is temporary, and its text is not a host's reply.
    CSmtpClientSocket unreachable;
    // The port was free a moment ago, so nothing listens there and the connect fails.
    EXPECT_FALSE(unreachable.Deliver("127.0.0.1", FreeUdpTcpLoopbackPort(), "s@x.test", "r@y.test", kMessage));
    EXPECT_EQ(unreachable.Status(), EDeliveryStatus::Temporary);
    EXPECT_FALSE(unreachable.StatusIsReply());
}

// Every line sent and every reply line is logged in order, including each line of a multi-line
// greeting. The message data itself is not logged: nothing stands between "354 go" and "250
// queued".
TEST(SmtpClient, LogOfAWholeDialogue)
{
    CScriptedSmtpPeer peer({"220-first\r\n220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n",
                            "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
    CRecordingEvents events;
    CSmtpClientSocket client;
    client.SetEvents(&events);
    client.SetHeloName("relay.test");
    client.SetRelayTimeout(5);
    EXPECT_TRUE(client.Deliver("127.0.0.1", peer.Port(), "s@x.test", "r@y.test", kMessage));
    EXPECT_TRUE(client.GetResult());
    // By the time Deliver returns after QUIT, the client is no longer connected.
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(events.log,
              QStringList({"[connected]", "Connected to SMTP host", "220-first", "220 ready",
                           "EHLO relay.test", "250 hi", "MAIL FROM: s@x.test", "250 ok",
                           "RCPT TO: r@y.test", "250 ok", "DATA", "354 go", "250 queued", "QUIT",
                           "221 bye", "[disconnected]"}));
    // ReplyText holds the last reply of the dialogue, which here is the answer to QUIT.
    EXPECT_EQ(client.ReplyText(), "221 bye");
}

TEST(SmtpClient, NoConnection)
{
    // A port that was free a moment ago: nothing listens there.
    const quint16 port = FreeUdpTcpLoopbackPort();
    CRecordingEvents events;
    CSmtpClientSocket client;
    client.SetEvents(&events);
    EXPECT_FALSE(client.Deliver("127.0.0.1", port, "s@x.test", "r@y.test", kMessage));
    EXPECT_FALSE(client.GetResult());
    // Without a connection, neither the "[connected]" nor the "[disconnected]" marker appears;
    // only the one error line does.
    EXPECT_EQ(events.log, QStringList({"Cannot connect to remote server."}));

    // A relay that is stopping does not start a dialogue even where a host listens.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // This listener uses port 0, so bind takes any free loopback port and getsockname reads it
    // back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The in-out length for getsockname, which writes the bound address and port back into a.
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // The stop is requested before Deliver is called, so the delivery meets it right at the start.
    CStopSignal stop;
    stop.Request();
    CSmtpClientSocket stopped;
    stopped.SetStopSignal(&stop);
    // This returns false although the listener's backlog would take the connection.
    EXPECT_FALSE(stopped.Deliver("127.0.0.1", ntohs(a.sin_port), "s@x.test", "r@y.test", kMessage));
    ::close(listener);
}

// Starts the aiosmtpd sink on a free port (with STARTTLS when given a certificate and key) and
// waits, bounded, until it greets.
::testing::AssertionResult StartSink(CChildProcess& sink, const QTemporaryDir& dir, quint16 port,
                                     const QStringList& tls = {})
{
    // Fixed path. The check below turns a missing interpreter into a readable failure instead of a
    // failed start.
    const QString python = QStringLiteral("/usr/bin/python3");
    // The script is found next to this source file through __FILE__, so the source tree must be
    // present when the tests run.
    const QString script = QFileInfo(QStringLiteral(__FILE__)).dir().filePath("peers/smtp_sink.py");
    if (::access(python.toLocal8Bit().constData(), X_OK) != 0)
        return ::testing::AssertionFailure() << "/usr/bin/python3 is needed";
    // Arguments are script, port and folder, then the optional list: certificate, key and flags
    // such as "auth=me:s3cret", "login-only" or "implicit". The child's output goes to sink.log.
    if (!sink.Start(python, QStringList{script, QString::number(port), dir.path()} + tls,
                    dir.filePath("sink.log")))
        return ::testing::AssertionFailure() << "the sink did not start";
    // Probes by connecting: at most 100 tries, 100 ms apart (about 10 s), and it stops early if
    // the child exits. Each probe only connects and closes again.
    bool up = false;
    for (int i = 0; i < 100 && !up && sink.Running(); ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!up)
            ::usleep(100 * 1000);
    }
    if (up)
        return ::testing::AssertionSuccess();
    // On failure, the sink's own log is added to the message to show why it did not come up.
    QFile log(dir.filePath("sink.log"));
    log.open(QIODevice::ReadOnly);
    return ::testing::AssertionFailure() << "aiosmtpd (Debian package python3-aiosmtpd) did not start:\n"
                                         << log.readAll().toStdString();
}

// Polls for at most about 10 s for "1.msg", the first message the sink stores. It returns an empty
// array if the file never appears or cannot be opened.
QByteArray WaitForSinkMessage(const QTemporaryDir& dir)
{
    // The stored file holds "from:" and "to:" lines (recipients joined by '|'), then "tls: yes"
    // and "login:" when they apply, a blank line, and the data.
    QFile message(dir.filePath("1.msg"));
    for (int i = 0; i < 100 && !message.exists(); ++i)
        ::usleep(100 * 1000);
    return message.open(QIODevice::ReadOnly) ? message.readAll() : QByteArray();
}

// The recipients mix a bare and a bracketed address, and the sink sees both as plain addresses.
TEST(SmtpClient, DeliversToARealServer)
{
    QTemporaryDir dir;
    const quint16 port = FreeUdpTcpLoopbackPort();
    CChildProcess sink;
    ASSERT_TRUE(StartSink(sink, dir, port));

    CRecordingEvents events;
    CSmtpClientSocket client;
    client.SetEvents(&events);
    client.SetHeloName("relay.test");
    client.SetRelayTimeout(10);
    EXPECT_TRUE(client.Deliver("127.0.0.1", port, "<sender@origin.test>",
                               "one@remote.test, <two@remote.test>", kMessage));
    EXPECT_TRUE(client.GetResult()) << events.log.join('\n').toStdString();
    // This sink got no certificate, so no STARTTLS is in play and the message goes over plain TCP.
    EXPECT_FALSE(client.UsedTls());
    // The server undoes the dot-stuffing and drops the final "." line, as RFC 5321 4.5.2 says.
    EXPECT_EQ(WaitForSinkMessage(dir), "from: sender@origin.test\nto: one@remote.test|two@remote.test\n\n"
                                       "Subject: hello\r\n\r\nline one\r\n.dot\r\n");
}

// Outside smart-host mode, a self-signed certificate with no pin does not stop the delivery over
// STARTTLS.
TEST(SmtpClient, StartsTlsWhereTheHostOffersIt)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(CreateSelfSignedCertificate("mx.remote.test", dir.filePath("mx.crt"),
                                            dir.filePath("mx.key"), &error))
        << error.toStdString();
    const quint16 port = FreeUdpTcpLoopbackPort();
    CChildProcess sink;
    ASSERT_TRUE(StartSink(sink, dir, port, {dir.filePath("mx.crt"), dir.filePath("mx.key")}));

    CRecordingEvents events;
    CSmtpClientSocket client;
    client.SetEvents(&events);
    client.SetHeloName("relay.test");
    client.SetRelayTimeout(10);
    EXPECT_TRUE(client.Deliver("127.0.0.1", port, "<sender@origin.test>", "one@remote.test", kMessage));
    EXPECT_TRUE(client.GetResult()) << events.log.join('\n').toStdString();
    EXPECT_TRUE(client.UsedTls());
    // EHLO, STARTTLS, and EHLO again over TLS, whose reply no longer offers STARTTLS.
    const qsizetype started = events.log.indexOf(QRegularExpression("^TLS started \\(TLSv1\\.[23], .+\\)$"));
    // The TLS line must exist and must come after at least one earlier line.
    ASSERT_GT(started, 0) << events.log.join('\n').toStdString();
    // Before TLS, only EHLO and then STARTTLS go out.
    EXPECT_EQ(events.log.mid(0, started).filter(QRegularExpression("^EHLO|^STARTTLS")),
              QStringList({"EHLO relay.test", "STARTTLS"}));
    // After TLS, only one more EHLO goes out, since the new reply offers no STARTTLS and the
    // client does not ask for it again.
    EXPECT_EQ(events.log.mid(started).filter(QRegularExpression("^EHLO|STARTTLS")),
              QStringList({"EHLO relay.test"}));
    EXPECT_EQ(WaitForSinkMessage(dir), "from: sender@origin.test\nto: one@remote.test\ntls: yes\n\n"
                                       "Subject: hello\r\n\r\nline one\r\n.dot\r\n");
}

// A host that offers STARTTLS but cannot hold the handshake gets the message once more, over a
// new connection, without TLS.
TEST(SmtpClient, FailedHandshakeIsFollowedByOneAttemptWithoutTls)
{
    const QByteArray offer = "250-hi\r\n250 STARTTLS\r\n";
    // One script per connection. The first answers STARTTLS with 220 and hangs up, which breaks
    // the handshake; the second takes the mail in plain text.
    CScriptedSmtpPeer peer(QList<QList<QByteArray>>{
        {"220 ready\r\n", offer, "220 go ahead\r\n<close>"},
        {"220 ready\r\n", offer, "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n",
         "221 bye\r\n"},
    });
    CRecordingEvents events;
    CSmtpClientSocket client;
    client.SetEvents(&events);
    client.SetHeloName("relay.test");
    client.SetRelayTimeout(5);
    EXPECT_TRUE(client.Deliver("127.0.0.1", peer.Port(), "s@x.test", "r@y.test", kMessage));
    EXPECT_TRUE(client.GetResult()) << events.log.join('\n').toStdString();
    EXPECT_FALSE(client.UsedTls());
    const QList<QByteArray> received = peer.Received();
    // The host marks the start of each further connection with "<next connection>" in what it
    // received.
    const qsizetype second = received.indexOf("<next connection>");
    ASSERT_GT(second, 0);
    EXPECT_EQ(received.mid(0, 2), QList<QByteArray>({"EHLO relay.test", "STARTTLS"}));
    EXPECT_EQ(received.mid(second + 1), QList<QByteArray>({"EHLO relay.test", "MAIL FROM: s@x.test",
                                                            "RCPT TO: r@y.test", "DATA", kData, "QUIT"}));
    // Exactly one handshake failure is logged, so the plain attempt happens once and not in a
    // loop.
    EXPECT_EQ(events.log.filter("TLS handshake failed: ").size(), 1);
    EXPECT_TRUE(events.log.contains("Trying again without TLS."));
}

}  // namespace

namespace {

// A host that refuses EHLO for now and then hangs up while the relay waits after the dialogue:
// the wait sees the close and reports it, as any close is reported.
TEST(SmtpClient, WaitAfterDialogueEndsWhenTheHostCloses)
{
    // A host written by hand, since the point is a close that comes after the dialogue has ended.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Greets, reads one chunk (the EHLO), refuses it for now with 421, and closes.
    std::thread host([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        ::send(fd, "220 ready\r\n", 11, MSG_NOSIGNAL);
        char buffer[256];
        ::recv(fd, buffer, sizeof buffer, 0);  // EHLO
        ::send(fd, "421 go away\r\n", 13, MSG_NOSIGNAL);
        ::close(fd);
    });

    CRecordingEvents events;
    CSmtpClientSocket client;
    client.SetEvents(&events);
    client.SetHeloName("relay.test");
    client.SetRelayTimeout(5);
    // Deliver returns true because a dialogue took place, and GetResult is false because EHLO was
    // refused.
    EXPECT_TRUE(client.Deliver("127.0.0.1", ntohs(address.sin_port), "s@x.test", "r@y.test", kMessage));
    EXPECT_FALSE(client.GetResult());
    // Waits at most 30 s for the host's close, which the host thread sends after its 421.
    client.WaitForClose(30000);
    host.join();
    ::close(listener);
    EXPECT_FALSE(client.IsConnected());
    // The last two entries come in this order: first the disconnect event, then the log line about
    // the close.
    EXPECT_EQ(events.log.mid(events.log.size() - 2), QStringList({"[disconnected]", "Connection closed."}));
}

} // namespace

namespace {

// A recorder that also keeps the lines reported as errors.
class CErrorRecordingEvents : public CRecordingEvents
{
public:
    // Errors also go through OnLog, so they keep their place in the full log and can be counted on
    // their own.
    void OnError(const QString& text) override
    {
        errors << text;
        OnLog(text);
    }
    QStringList errors;
};

// A smart host that cannot give TLS never gets the login nor the mail: every way the TLS can
// fail ends the attempt as a temporary failure, reported as an error, on one connection.
TEST(SmtpClient, SmartHostGetsNothingWithoutTls)
{
    // The host offers login and STARTTLS, so the only thing that decides each row is how the TLS
    // part fails.
    const QByteArray offer = "250-hi\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n";
    const struct
    {
        const char* what;
        QList<QByteArray> replies;
        QList<QByteArray> received;
        const char* error;
    } cases[] = {
        {"no STARTTLS offered", {"220 ready\r\n", "250-hi\r\n250 AUTH PLAIN LOGIN\r\n"},
         {"EHLO relay.test"}, "The smart host 127.0.0.1 does not offer STARTTLS"},
        {"EHLO refused: no HELO", {"220 ready\r\n", "502 what\r\n"}, {"EHLO relay.test"},
         "The smart host did not take EHLO: 502 what"},
        {"STARTTLS refused", {"220 ready\r\n", offer, "454 not now\r\n"},
         {"EHLO relay.test", "STARTTLS"}, "The smart host did not take STARTTLS: 454 not now"},
        {"the handshake fails: no second try without TLS", {"220 ready\r\n", offer, "220 go ahead\r\n<close>"},
         {"EHLO relay.test", "STARTTLS"}, "TLS handshake failed: "},
    };
    for (const auto& c : cases) {
        CScriptedSmtpPeer peer(c.replies);
        CErrorRecordingEvents events;
        {
            CSmtpClientSocket client;
            client.SetEvents(&events);
            client.SetHeloName("relay.test");
            client.SetRelayTimeout(5);
            // Smart-host mode with an empty pin. Every row fails before the password could be
            // sent.
            client.SetSmartHost("me", "s3cret", QByteArray());
            EXPECT_TRUE(client.Deliver("127.0.0.1", peer.Port(), "s@x.test", "r@y.test", kMessage)) << c.what;
            EXPECT_FALSE(client.GetResult()) << c.what;
            EXPECT_EQ(client.Status(), EDeliveryStatus::Temporary) << c.what;
            // Only the part after the expected error's last colon is compared, so "502 what" must
            // appear in StatusText. For "TLS handshake failed: " that part is empty and every text
            // contains it.
            EXPECT_TRUE(client.StatusText().contains(QString::fromLatin1(c.error).section(u':', -1).trimmed()))
                << c.what << ": " << client.StatusText().toStdString();
        }
        // The host never receives AUTH or MAIL FROM: the attempt stops at EHLO or STARTTLS.
        EXPECT_EQ(peer.Received(), c.received) << c.what;
        // Each way of failing reports exactly one error.
        ASSERT_EQ(events.errors.size(), 1) << c.what << "\n" << events.log.join('\n').toStdString();
        EXPECT_TRUE(events.errors[0].startsWith(QString::fromLatin1(c.error)))
            << c.what << ": " << events.errors[0].toStdString();
        // Even in failure, the password never shows up in the log.
        EXPECT_TRUE(events.log.filter("s3cret").isEmpty()) << c.what;
    }
}

// A smart host on aiosmtpd that takes mail only after a login over STARTTLS, with a
// self-signed certificate: pinned, the login goes through (AUTH PLAIN, or AUTH LOGIN where
// that is all the host offers) and the mail arrives; a wrong password, a wrong pin, or no pin
// (the certificate is not trusted) fail for now, reported as errors; the log never holds the
// password, nor its Base64 form.
TEST(SmtpClient, SmartHostLogsInOverVerifiedTls)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(CreateSelfSignedCertificate("smtp.isp.test", dir.filePath("isp.crt"),
                                            dir.filePath("isp.key"), &error))
        << error.toStdString();
    STlsCertificateInfo info;
    ASSERT_TRUE(ReadCertificateInfo(dir.filePath("isp.crt"), &info, &error)) << error.toStdString();
    // The pin is the certificate's SHA-256 fingerprint as raw bytes: colons are removed from the
    // hex text, which is then decoded.
    const QByteArray pin = QByteArray::fromHex(info.sha256.toLatin1().replace(':', QByteArray()));
    QByteArray wrongPin = pin;
    // Flipping the lowest bit of the first byte gives a pin that differs by one bit only.
    wrongPin[0] = char(wrongPin[0] ^ 1);
    // "auth=me:s3cret" gives the sink the login it expects, and the same list serves both sinks.
    const QStringList tls{dir.filePath("isp.crt"), dir.filePath("isp.key"), "auth=me:s3cret"};

    QTemporaryDir plainDir;
    QTemporaryDir loginDir;
    const quint16 plainPort = FreeUdpTcpLoopbackPort();
    CChildProcess plainSink;
    ASSERT_TRUE(StartSink(plainSink, plainDir, plainPort, tls));
    const quint16 loginPort = FreeUdpTcpLoopbackPort();
    CChildProcess loginSink;
    // "login-only" makes this sink offer AUTH LOGIN alone, so the client has to fall back from
    // AUTH PLAIN.
    ASSERT_TRUE(StartSink(loginSink, loginDir, loginPort, tls + QStringList{"login-only"}));

    const struct
    {
        const char* what;
        quint16 port;
        const char* password;
        QByteArray pin;
        bool accepted;
        // Credentials are logged masked as "****". AUTH LOGIN shows the command followed by two
        // masked lines. The pin cases have no AUTH line at all, since login comes only after TLS.
        QStringList authLines;  // the AUTH lines of the log
        const char* error;      // the start of the error reported, when not accepted
    } cases[] = {
        {"AUTH PLAIN", plainPort, "s3cret", pin, true, {"AUTH PLAIN ****"}, ""},
        {"AUTH LOGIN", loginPort, "s3cret", pin, true, {"AUTH LOGIN", "****", "****"}, ""},
        {"a wrong password", plainPort, "wrong", pin, false, {"AUTH PLAIN ****"},
         "The smart host did not take the login: 535"},
        {"a wrong pin", plainPort, "s3cret", wrongPin, false, {},
         "TLS handshake failed: the certificate of 127.0.0.1 has the SHA-256 fingerprint "},
        {"no pin: the trust store does not know the certificate", plainPort, "s3cret", QByteArray(),
         false, {}, "TLS handshake failed: the certificate of 127.0.0.1 is not trusted: "},
    };
    for (const auto& c : cases) {
        CErrorRecordingEvents events;
        CSmtpClientSocket client;
        client.SetEvents(&events);
        client.SetHeloName("relay.test");
        client.SetRelayTimeout(10);
        client.SetSmartHost("me", c.password, c.pin);
        EXPECT_TRUE(client.Deliver("127.0.0.1", c.port, "<sender@office.test>", "<one@remote.test>", kMessage));
        const std::string log = events.log.join('\n').toStdString();
        EXPECT_EQ(client.GetResult(), c.accepted) << c.what << "\n" << log;
        EXPECT_EQ(events.log.filter(QRegularExpression("^AUTH|^\\*\\*\\*\\*$")), c.authLines) << c.what << "\n" << log;
        // The log is searched for the password, a fixed Base64 string, and the Base64 of the AUTH
        // PLAIN token (NUL, user, NUL, password).
        for (const QString& secret : {QStringLiteral("s3cret"), QStringLiteral("czNjcmV0"),
                                      QString::fromLatin1(QByteArray("\0me\0s3cret", 10).toBase64())})
            EXPECT_TRUE(events.log.filter(secret).isEmpty()) << c.what << "\n" << log;
        if (c.accepted) {
            EXPECT_TRUE(client.UsedTls());
            EXPECT_TRUE(events.errors.isEmpty()) << c.what << "\n" << log;
        } else {
            EXPECT_EQ(client.Status(), EDeliveryStatus::Temporary) << c.what;
            ASSERT_EQ(events.errors.size(), 1) << c.what << "\n" << log;
            EXPECT_TRUE(events.errors[0].startsWith(QString::fromLatin1(c.error)))
                << c.what << ": " << events.errors[0].toStdString();
        }
    }
    // Only the AUTH PLAIN case on plainPort was accepted, so its message is the "1.msg" there. The
    // "login: me" line shows the sink saw the login.
    EXPECT_EQ(WaitForSinkMessage(plainDir), "from: sender@office.test\nto: one@remote.test\ntls: yes\n"
                                            "login: me\n\nSubject: hello\r\n\r\nline one\r\n.dot\r\n");
    EXPECT_EQ(WaitForSinkMessage(loginDir), "from: sender@office.test\nto: one@remote.test\ntls: yes\n"
                                            "login: me\n\nSubject: hello\r\n\r\nline one\r\n.dot\r\n");
}

// Port 465 speaks TLS from the first byte (needs the right to listen there: root, or skipped).
TEST(SmtpClient, SmartHostOnPort465UsesImplicitTls)
{
    {
        // A trial bind on port 465 decides whether the test can run at all.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(CSmtpClientSocket::kSubmissionsPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // SO_REUSEADDR keeps a lingering earlier socket from making the port look taken.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Binding can fail for want of rights (the port is below 1024) or because the port is in
        // use, and either way the test is skipped.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!free)
            GTEST_SKIP() << "port 465 cannot be bound on loopback here";
    }
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(CreateSelfSignedCertificate("smtp.isp.test", dir.filePath("isp.crt"),
                                            dir.filePath("isp.key"), &error));
    STlsCertificateInfo info;
    ASSERT_TRUE(ReadCertificateInfo(dir.filePath("isp.crt"), &info, &error));
    CChildProcess sink;
    // "implicit" makes the sink speak TLS from the first byte on this port.
    ASSERT_TRUE(StartSink(sink, dir, CSmtpClientSocket::kSubmissionsPort,
                          {dir.filePath("isp.crt"), dir.filePath("isp.key"), "auth=me:s3cret", "implicit"}));
    CErrorRecordingEvents events;
    CSmtpClientSocket client;
    client.SetEvents(&events);
    client.SetHeloName("relay.test");
    client.SetRelayTimeout(10);
    // Pinned to the real fingerprint, so the self-signed certificate is accepted.
    client.SetSmartHost("me", "s3cret", QByteArray::fromHex(info.sha256.toLatin1().replace(':', QByteArray())));
    EXPECT_TRUE(client.Deliver("127.0.0.1", CSmtpClientSocket::kSubmissionsPort, "<s@office.test>",
                               "<r@remote.test>", kMessage));
    EXPECT_TRUE(client.GetResult()) << events.log.join('\n').toStdString();
    // No STARTTLS appears anywhere in the log: TLS was already there from the start of the
    // connection.
    EXPECT_TRUE(events.log.filter("STARTTLS").isEmpty());
    // The sink saw both TLS and the login.
    EXPECT_TRUE(WaitForSinkMessage(dir).contains("tls: yes\nlogin: me\n"));
}

}  // namespace
