// SMTP sessions over loopback against a real engine: the command states and their replies,
// AUTH, the address rules, and the data phase up to the files in the mailboxes.
#include "accounts/account_store.h"
#include "engine/server_engine.h"
#include "base/setting_keys.h"
#include "support/test_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QByteArray kAliceLogin = "YWxpY2U=";     // "alice"
const QByteArray kAlicePassword = "c2VjcmV0";  // "secret"
const QByteArray kAlicePlain = QByteArray("\0alice\0secret", 13).toBase64();

struct Options
{
    QMap<QString, QVariant> settings;
    QStringList forwardRules;
    QStringList blockedSenders;
};

// An engine with the local domains "local.test" and "b.test" and the accounts alice/secret,
// bob/pw2 and nopass (without a password), alice and bob with a mailbox folder.
std::unique_ptr<TestServer> StartServer(const Options& options = {})
{
    auto server = std::make_unique<TestServer>(options.settings);
    server->WriteList(Keys::kLocalDomains.section, Keys::kLocalDomains.entry, {"local.test", "b.test"});
    server->WriteList(Keys::kForwardRules.section, Keys::kForwardRules.entry, options.forwardRules);
    server->WriteList(Keys::kBlockedSenders.section, Keys::kBlockedSenders.entry, options.blockedSenders);
    EXPECT_TRUE(server->Start());
    server->RunOnEngine([](CServerEngine& engine) {
        engine.Accounts().RebuildAccounts({CUserAccount("alice", "Alice", "secret"),
                                           CUserAccount("bob", "Bob", "pw2"),
                                           CUserAccount("nopass", "No Password", "")});
        engine.Accounts().CreateMailboxFolder("alice");
        engine.Accounts().CreateMailboxFolder("bob");
    });
    return server;
}

// Sends a line and reads `count` reply lines.
QList<QByteArray> Say(LineClient& client, const QByteArray& line, int count = 1)
{
    client.SendLine(line);
    QList<QByteArray> replies;
    for (int i = 0; i < count; ++i)
        replies.append(client.ReadLine());
    return replies;
}

// Sends a line and reads its whole reply.
QList<QByteArray> SayReply(LineClient& client, const QByteArray& line)
{
    client.SendLine(line);
    return client.ReadSmtpReply();
}

std::unique_ptr<LineClient> Connect(const TestServer& server, bool ehlo = true)
{
    auto client = std::make_unique<LineClient>(server.SmtpPort());
    EXPECT_EQ(client->ReadLine(), "220 Larkspan Mail Server");
    if (ehlo) {
        EXPECT_EQ(SayReply(*client, "EHLO client.test").last(), "250 OK");
    }
    return client;
}

// The id of "250 OK: Queued as: <id>", or empty for another reply.
QString QueuedId(const QByteArray& reply)
{
    const QByteArray prefix = "250 OK: Queued as: ";
    return reply.startsWith(prefix) ? QString::fromLatin1(reply.mid(prefix.size())) : QString();
}

// Waits (bounded) for a message file in a mailbox folder and returns its content.
QByteArray WaitForMessage(const TestServer& server, const QString& folder, const QString& id)
{
    QFile file(server.MailFolder() + folder + u'/' + id + QStringLiteral(".eml"));
    QDeadlineTimer deadline(10000);
    while (!file.exists() && !deadline.hasExpired())
        QThread::msleep(10);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList MessageFiles(const TestServer& server, const QString& folder)
{
    return QDir(server.MailFolder() + folder).entryList({"*.eml", "*.part", "*.tmp"}, QDir::Files);
}

TEST(SmtpSession, CommandsFollowTheStates)
{
    auto server = StartServer();
    auto client = Connect(*server, false);
    LineClient& c = *client;
    const QByteArray outOfOrder = "503 Bad sequence of commands (given out of order)";
    EXPECT_EQ(Say(c, "NOOP")[0], outOfOrder);
    EXPECT_EQ(Say(c, "AUTH LOGIN")[0], outOfOrder);
    EXPECT_EQ(Say(c, "XYZZY")[0], outOfOrder);
    EXPECT_EQ(Say(c, "HELO client.test")[0], "250 OK");
    EXPECT_EQ(SayReply(c, "EHLO client.test"),
              QList<QByteArray>({"250-Supported extensions:", "250-AUTH PLAIN LOGIN", "250-VRFY",
                                 "250-STARTTLS", "250-PIPELINING", "250-8BITMIME", "250-SIZE",
                                 "250 OK"}));
    EXPECT_EQ(Say(c, "HELP", 2),
              QList<QByteArray>({"214-This server supports the following commands:",
                                 "214 HELO EHLO RCPT DATA RSET MAIL QUIT VRFY HELP NOOP"}));
    EXPECT_EQ(Say(c, "VRFY alice")[0], "252 Cannot VRFY user");
    EXPECT_EQ(Say(c, "noop")[0], "250 OK");
    EXPECT_EQ(Say(c, "XYZZY")[0], "500 Command not implemented.");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "503 Need MAIL FROM: first");
    EXPECT_EQ(Say(c, "DATA")[0], "503 Need MAIL command");
    EXPECT_EQ(Say(c, "MAIL FROM:<sender@remote.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "DATA")[0], "503 Need RCPT command");
    // "AuthRemote": a local recipient is accepted, a remote one needs a login.
    EXPECT_EQ(Say(c, "RCPT TO:<x@remote.test>")[0], "551 Client was not authenticated");
    EXPECT_EQ(Say(c, "RCPT TO: alice@LOCAL.test")[0], "250 OK");
    EXPECT_EQ(Say(c, "RSET")[0], "250 OK");
    EXPECT_EQ(Say(c, "DATA")[0], "503 Need MAIL command");
    EXPECT_EQ(Say(c, "quit")[0], "221 Bye");
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(server->WaitForLog("<SMTP> XYZZY "));
    EXPECT_TRUE(server->WaitForLog("<SMTP> 551 Client was not authenticated"));
}

TEST(SmtpSession, AuthExchanges)
{
    auto server = StartServer();
    auto client = Connect(*server);
    LineClient& c = *client;
    const QByteArray ok = "235 Authentication successful.";
    const QByteArray failed = "501 Authentication failed.";

    // The LOGIN exchange; EHLO forgets the login again.
    EXPECT_EQ(Say(c, "AUTH LOGIN")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(c, kAliceLogin)[0], "334 UGFzc3dvcmQ6");
    EXPECT_EQ(Say(c, kAlicePassword)[0], ok);
    EXPECT_EQ(Say(c, "MAIL FROM:<alice@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<x@remote.test>")[0], "250 OK");
    SayReply(c, "EHLO again");
    EXPECT_EQ(Say(c, "MAIL FROM:<alice@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<x@remote.test>")[0], "551 Client was not authenticated");

    // The PLAIN exchange; any other mechanism name goes into the LOGIN exchange.
    EXPECT_EQ(Say(c, "AUTH plain")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(c, kAlicePlain)[0], ok);
    SayReply(c, "EHLO again");
    EXPECT_EQ(Say(c, "AUTH CRAM-MD5")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(c, "Ym9i")[0], "334 UGFzc3dvcmQ6");
    EXPECT_EQ(Say(c, "d3Jvbmc=")[0], failed);

    // Initial responses on the AUTH line (RFC 4954).
    EXPECT_EQ(Say(c, "AUTH PLAIN " + kAlicePlain)[0], ok);
    SayReply(c, "EHLO again");
    EXPECT_EQ(Say(c, "AUTH PLAIN " + QByteArray("\0alice\0wrong", 12).toBase64())[0], failed);
    // An account without a password cannot log in: the reply of a wrong password.
    EXPECT_EQ(Say(c, "AUTH PLAIN " + QByteArray("\0nopass\0", 8).toBase64())[0], failed);
    EXPECT_EQ(Say(c, "AUTH LOGIN " + kAliceLogin)[0], "334 UGFzc3dvcmQ6");
    EXPECT_EQ(Say(c, kAlicePassword)[0], ok);
    SayReply(c, "EHLO again");
    EXPECT_EQ(Say(c, "AUTH=LOGIN")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(c, "Ym9i")[0], "334 UGFzc3dvcmQ6");
    EXPECT_EQ(Say(c, "cHcy")[0], ok);

    // Inside an exchange every line is credentials, QUIT and bare line breaks included. (On a
    // session of its own: the fifth failed login would close the first one.)
    auto second = Connect(*server);
    LineClient& d = *second;
    EXPECT_EQ(Say(d, "AUTH LOGIN")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(d, "QUIT")[0], "334 UGFzc3dvcmQ6");
    EXPECT_EQ(Say(d, "QUIT")[0], failed);
    EXPECT_EQ(Say(d, "AUTH LOGIN")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(d, kAliceLogin + "\n")[0], failed);
    EXPECT_EQ(Say(d, "AUTH PLAIN")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(d, "QUIT")[0], failed);
    EXPECT_EQ(Say(d, "QUIT")[0], "221 Bye");
    EXPECT_TRUE(d.WaitClosed());
}

TEST(SmtpSession, AuthAcceptsNoOtherIdentityNoZeroByteAndNoSecondLogin)
{
    auto server = StartServer();
    const QByteArray ok = "235 Authentication successful.";
    const QByteArray failed = "501 Authentication failed.";
    // Each refused form on a session of its own, so that none is refused for earlier failures.
    const struct {
        const char* what;
        QByteArray plain;   // an AUTH PLAIN response, or empty for the LOGIN exchange below
        QByteArray user;
        QByteArray password;
        QByteArray reply;
    } cases[] = {
        {"identity of the user", QByteArray("alice\0alice\0secret", 18), {}, {}, ok},
        {"identity in other letters", QByteArray("ALICE\0alice\0secret", 18), {}, {}, ok},
        {"identity of another user", QByteArray("bob\0alice\0secret", 16), {}, {}, failed},
        {"a fourth field", QByteArray("\0alice\0secret\0x", 15), {}, {}, failed},
        {"zero byte in a LOGIN password", {}, "alice", QByteArray("secret\0xyz", 10), failed},
        {"zero byte in a LOGIN user", {}, QByteArray("alice\0bob", 9), "secret", failed},
    };
    for (const auto& test : cases) {
        auto client = Connect(*server);
        LineClient& c = *client;
        if (!test.plain.isEmpty()) {
            EXPECT_EQ(Say(c, "AUTH PLAIN " + test.plain.toBase64())[0], test.reply) << test.what;
            continue;
        }
        EXPECT_EQ(Say(c, "AUTH LOGIN " + test.user.toBase64())[0], "334 UGFzc3dvcmQ6");
        EXPECT_EQ(Say(c, test.password.toBase64())[0], test.reply) << test.what;
    }

    // RFC 4954: a second AUTH after a successful one is out of order, and the login stays.
    auto client = Connect(*server);
    LineClient& c = *client;
    EXPECT_EQ(Say(c, "AUTH PLAIN " + kAlicePlain)[0], ok);
    EXPECT_EQ(Say(c, "AUTH PLAIN " + QByteArray("\0bob\0pw2", 9).toBase64())[0],
              "503 Bad sequence of commands (given out of order)");
    EXPECT_EQ(Say(c, "MAIL FROM:<alice@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<x@remote.test>")[0], "250 OK");
}

TEST(SmtpSession, AuthLocalRefusesEveryCommandUntilLogin)
{
    auto server = StartServer({{{"AuthLocal", 1}}, {}, {}});
    auto client = Connect(*server);
    LineClient& c = *client;
    for (const QByteArray& line : {QByteArray("NOOP"), QByteArray("MAIL FROM:<a@b.test>"),
                                   QByteArray("RSET"), QByteArray("XYZZY")})
        EXPECT_EQ(Say(c, line)[0], "551 Client was not authenticated") << line.constData();
    EXPECT_EQ(Say(c, "AUTH PLAIN " + kAlicePlain)[0], "235 Authentication successful.");
    EXPECT_EQ(Say(c, "NOOP")[0], "250 OK");
    EXPECT_EQ(Say(c, "HELO again")[0], "250 OK");   // HELO keeps the login, EHLO drops it
    EXPECT_EQ(Say(c, "NOOP")[0], "250 OK");
}

TEST(SmtpSession, ForwardRulesAndBlockedSenders)
{
    auto server = StartServer({{}, {"*@a.test|*@b.test"}, {"*@spam.test"}});
    auto client = Connect(*server);
    LineClient& c = *client;
    EXPECT_EQ(Say(c, "MAIL FROM:<x@spam.test>")[0], "550 Sender verify failed");
    EXPECT_EQ(Say(c, "RCPT TO:<bob@local.test>")[0], "503 Need MAIL FROM: first");
    EXPECT_EQ(Say(c, "MAIL from:<x@spam.test>")[0], "550 Sender verify failed");
    // The domain matches without regard to case and a final dot (RFC 5321 section 2.4).
    EXPECT_EQ(Say(c, "MAIL FROM: <x@Spam.TEST>")[0], "550 Sender verify failed");
    EXPECT_EQ(Say(c, "MAIL FROM: <x@spam.test.>")[0], "550 Sender verify failed");
    EXPECT_EQ(Say(c, "MAIL FROM: <x@Spam.test.example>")[0], "250 OK");
    // a.test is not local, but its rewritten form in b.test is.
    EXPECT_EQ(Say(c, "RCPT TO:<bob@a.test>")[0], "250 OK");
    EXPECT_TRUE(server->WaitForLog("<SMTP> Forwarding email to: <bob@b.test>"));
    EXPECT_EQ(Say(c, "RCPT TO:alice@local.test")[0], "250 OK");
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    const QString id = QueuedId(Say(c, "Subject: fwd\r\n\r\nhi\r\n.")[0]);
    ASSERT_FALSE(id.isEmpty());
    const QByteArray stored = WaitForMessage(*server, "bob", id);
    EXPECT_TRUE(stored.startsWith("x-sender: <x@Spam.test.example>\r\nx-receiver: <bob@b.test>\r\n"
                                  "x-receiver: <alice@local.test>\r\nReceived: from client.test ([127.0.0.1]) by local.test with "))
        << stored.constData();
    EXPECT_TRUE(stored.endsWith("\r\nSubject: fwd\r\n\r\nhi\r\n")) << stored.constData();
}

TEST(SmtpSession, EachTransactionGetsItsOwnFile)
{
    auto server = StartServer();
    auto client = Connect(*server);
    LineClient& c = *client;
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    // The terminator cut across writes; the next command follows it in the same write.
    c.Send("first\r\n..stuffed");
    c.Send("\r");
    c.Send("\n.");
    // Had the data ended before this CR LF, the LF would open the MAIL line and be refused.
    c.Send("\r");
    c.Send("\nMAIL FROM:<t@remote.test>\r\nRCPT TO:<bob@local.test>\r\nDATA\r\n.\r\n");
    const QString first = QueuedId(c.ReadLine());
    EXPECT_EQ(c.ReadLine(), "250 OK");
    EXPECT_EQ(c.ReadLine(), "250 OK");
    EXPECT_EQ(c.ReadLine(), "354 End with <CRLF>.<CRLF>");
    // A data phase of the terminating line alone is an empty message.
    const QString second = QueuedId(c.ReadLine());
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);

    const QByteArray one = WaitForMessage(*server, "alice", first);
    EXPECT_TRUE(one.startsWith("x-sender: <s@remote.test>\r\nx-receiver: <alice@local.test>\r\nReceived: "))
        << one.constData();
    EXPECT_TRUE(one.endsWith("GMT\r\nfirst\r\n..stuffed\r\n")) << one.constData();
    const QByteArray two = WaitForMessage(*server, "bob", second);
    EXPECT_TRUE(two.startsWith("x-sender: <t@remote.test>\r\nx-receiver: <bob@local.test>\r\nReceived: "))
        << two.constData();
    EXPECT_TRUE(two.endsWith("GMT\r\n")) << two.constData();
    EXPECT_EQ(MessageFiles(*server, "alice"), QStringList{first + ".eml"});
    EXPECT_EQ(MessageFiles(*server, "bob"), QStringList{second + ".eml"});
}

TEST(SmtpSession, BareLineBreaksAreRefused)
{
    auto server = StartServer();
    auto client = Connect(*server);
    LineClient& c = *client;
    const QByteArray syntax = "501 Syntax error in parameters or arguments";
    // A bare LF would put a line of the client's own into the spool file's envelope.
    EXPECT_EQ(Say(c, "MAIL FROM:<a@b.test>\nx-receiver: <x@remote.test>")[0], syntax);
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "503 Need MAIL FROM: first");
    EXPECT_EQ(Say(c, "HELO evil\rx-receiver: <x@remote.test>")[0], syntax);
    EXPECT_EQ(Say(c, "MAIL FROM:<a@b.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>\nx-receiver: <x@remote.test>")[0], syntax);
    EXPECT_EQ(Say(c, "DATA")[0], "503 Need RCPT command");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "250 OK");

    // In the message: refused after its end, whole, and nothing is stored.
    const QByteArray refused = "550 Bare CR, LF or NUL in message is not allowed";
    const QByteArray bodies[] = {"a\n.\nMAIL FROM:<evil@x.test>\r\n", "a\r.\rb\r\n",
                                 QByteArray("a\0b\r\n", 5)};
    for (const QByteArray& body : bodies) {
        EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
        c.Send(body);
        EXPECT_EQ(Say(c, ".")[0], refused) << body.toPercentEncoding().constData();
    }
    EXPECT_EQ(Say(c, "NOOP")[0], "250 OK");
    EXPECT_TRUE(MessageFiles(*server, "alice").isEmpty());
    EXPECT_TRUE(MessageFiles(*server, "drop").isEmpty());
    EXPECT_TRUE(MessageFiles(*server, "queue").isEmpty());
    // The session goes on: the same envelope still takes a clean message.
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    const QString id = QueuedId(Say(c, "clean\r\n.")[0]);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(WaitForMessage(*server, "alice", id).contains("x@remote.test"));
}

TEST(SmtpSession, RecipientsOfATransactionAreBounded)
{
    auto server = StartServer();
    auto client = Connect(*server);
    LineClient& c = *client;
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test>")[0], "250 OK");
    QByteArray many;
    for (int i = 0; i < 1001; ++i)
        many += "RCPT TO:<alice@local.test>\r\n";
    c.Send(many);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(c.ReadLine(), "250 OK") << i;
    EXPECT_EQ(c.ReadLine(), "452 Too many recipients");
    // The transaction goes on with the recipients it has, and the next one starts afresh.
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    EXPECT_FALSE(QueuedId(Say(c, "hi\r\n.")[0]).isEmpty());
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "250 OK");
}

TEST(SmtpSession, ZeroBytesAreRefusedInCommandsAndInMessageText)
{
    auto server = StartServer();
    auto client = Connect(*server);
    LineClient& c = *client;
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "250 OK");
    // The message follows DATA in the same write: it is message text, read whole to its end
    // and refused, zero byte and all.
    const QByteArray zero(1, '\0');
    c.Send("DATA\r\nSubject: t\r\n\r\nabc" + zero + "def\r\n.\r\n");
    EXPECT_EQ(c.ReadLine(), "354 End with <CRLF>.<CRLF>");
    EXPECT_EQ(c.ReadLine(), "550 Bare CR, LF or NUL in message is not allowed");
    EXPECT_EQ(Say(c, "NOOP")[0], "250 OK");
    EXPECT_TRUE(MessageFiles(*server, "alice").isEmpty());
    EXPECT_TRUE(MessageFiles(*server, "drop").isEmpty());

    // A command line with a zero byte gets its reply like one with a bare CR or LF, and
    // nothing of it is taken; the commands after it in the same write are answered in turn.
    const QByteArray syntax = "501 Syntax error in parameters or arguments";
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    c.Send(".\r\nMAIL FROM:<z" + zero + "y@b.test>\r\nNOOP\r\n");
    EXPECT_FALSE(QueuedId(c.ReadLine()).isEmpty());
    EXPECT_EQ(c.ReadLine(), syntax);
    EXPECT_EQ(c.ReadLine(), "250 OK");
    EXPECT_EQ(Say(c, "NO" + zero + "OP")[0], syntax);
    EXPECT_EQ(Say(c, "AUTH LOGIN")[0], "334 VXNlcm5hbWU6");
    EXPECT_EQ(Say(c, kAliceLogin + zero)[0], "501 Authentication failed.");
    EXPECT_EQ(Say(c, "MAIL FROM:<z@b.test>")[0], "250 OK");
    // The log shows where the zero byte was, without one of its own.
    EXPECT_TRUE(server->WaitForLog("<SMTP> MAIL FROM:<z\\0y@b.test>"));
    for (const QString& line : server->LogLines())
        EXPECT_FALSE(line.contains(QChar(0))) << line.toStdString();
}

TEST(SmtpSession, MailParametersAndTheSizeLimit)
{
    auto server = StartServer({{{"MaxMessageSize", 100}}, {}, {}});
    auto client = Connect(*server, false);
    LineClient& c = *client;
    EXPECT_TRUE(SayReply(c, "EHLO client.test").contains("250-SIZE 100"));

    // A client that pipelines (RFC 2920) gets every reply, in order. The parameters do not
    // reach the envelope; a text of exactly the limit (its line ends counted) is taken.
    c.Send("MAIL FROM:<s@remote.test> SIZE=100 BODY=8BITMIME\r\nRCPT TO:<alice@local.test>\r\n"
           "RCPT TO:<bob@local.test>\r\nDATA\r\n");
    EXPECT_EQ(c.ReadLine(), "250 OK");
    EXPECT_EQ(c.ReadLine(), "250 OK");
    EXPECT_EQ(c.ReadLine(), "250 OK");
    EXPECT_EQ(c.ReadLine(), "354 End with <CRLF>.<CRLF>");
    const QString id = QueuedId(Say(c, QByteArray(98, 'x') + "\r\n.")[0]);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(WaitForMessage(*server, "alice", id)
                    .startsWith("x-sender: <s@remote.test>\r\nx-receiver: <alice@local.test>\r\n"
                                "x-receiver: <bob@local.test>\r\nReceived: "));

    const QByteArray tooBig = "552 Message size exceeds fixed maximum message size";
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test> SIZE=101")[0], tooBig);
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "503 Need MAIL FROM: first");
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test> NOTIFY=NEVER")[0],
              "555 MAIL FROM/RCPT TO parameters not recognized or not implemented");
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test> BODY=7BIT")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "250 OK");

    // A message that grows past the limit is read to its end, refused and not kept.
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    EXPECT_EQ(Say(c, QByteArray(99, 'x') + "\r\n.")[0], tooBig);
    EXPECT_EQ(Say(c, "NOOP")[0], "250 OK");
    EXPECT_EQ(MessageFiles(*server, "alice"), QStringList{id + ".eml"});
    // The drop folder may still hold the first message on its way; nothing else.
    for (const QString& file : MessageFiles(*server, "drop"))
        EXPECT_EQ(file, id + ".eml");
}

TEST(SmtpSession, RecipientsAreRecordedByteForByte)
{
    auto server = StartServer({{}, {"*@a.test|*@b.test"}, {}});
    auto client = Connect(*server);
    LineClient& c = *client;
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test>")[0], "250 OK");
    // A Latin-1 byte that is no UTF-8, the same letter in UTF-8, a leading byte that Latin-1
    // calls a no-break space (trimmed as white space, it would make this the first recipient
    // again), and the Latin-1 one through a forward rule into a local domain.
    EXPECT_EQ(Say(c, "RCPT TO:<caf\xE9@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<caf\xC3\xA9@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<\xA0" "caf\xE9@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<caf\xE9@a.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    const QString id = QueuedId(Say(c, "hi\r\n.")[0]);
    ASSERT_FALSE(id.isEmpty());
    const QByteArray stored = WaitForMessage(*server, "alice", id);
    EXPECT_TRUE(stored.startsWith("x-sender: <s@remote.test>\r\n"
                                  "x-receiver: <caf\xE9@local.test>\r\n"
                                  "x-receiver: <caf\xC3\xA9@local.test>\r\n"
                                  "x-receiver: <\xA0" "caf\xE9@local.test>\r\n"
                                  "x-receiver: <caf\xE9@b.test>\r\n"
                                  "x-receiver: <alice@local.test>\r\n"))
        << stored.toPercentEncoding().constData();
}

TEST(SmtpSession, LargeMessageArrivesWholeAndUploadCountsAsActivity)
{
    // A short idle limit: the upload takes longer than it, but keeps the session alive.
    auto server = StartServer({{{"Timeout", 2}}, {}, {}});
    auto client = Connect(*server);
    LineClient& c = *client;
    EXPECT_EQ(Say(c, "MAIL FROM:<s@remote.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "RCPT TO:<alice@local.test>")[0], "250 OK");
    EXPECT_EQ(Say(c, "DATA")[0], "354 End with <CRLF>.<CRLF>");
    QByteArray line(998, 'x');
    line += "\r\n";
    QByteArray message;
    for (int i = 0; i < 4000; ++i)
        message += line;
    const qsizetype piece = message.size() / 12 + 1;
    for (qsizetype at = 0; at < message.size(); at += piece) {
        c.Send(message.mid(at, piece));
        QThread::msleep(300);
    }
    const QString id = QueuedId(Say(c, ".")[0]);
    ASSERT_FALSE(id.isEmpty());
    const QByteArray stored = WaitForMessage(*server, "alice", id);
    EXPECT_TRUE(stored.endsWith("GMT\r\n" + message));
    EXPECT_EQ(Say(c, "NOOP")[0], "250 OK");
}

} // namespace
