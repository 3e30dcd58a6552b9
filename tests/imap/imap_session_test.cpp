// IMAP dialogues with a real engine over loopback: the greeting and capabilities, logins (with
// literals, AUTHENTICATE PLAIN, the guessing defence, TLS first when required), what the log
// shows of them, and bad input that gets its tagged answer while the session goes on.
#include "accounts/account_store.h"
#include "base/setting_keys.h"
#include "engine/server_engine.h"
#include "support/test_server.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
// The capability list between these two pieces changes with the settings (STARTTLS,
// LOGINDISABLED), so Connect checks only the two ends.
constexpr char kGreetingStart[] = "* OK [CAPABILITY IMAP4rev1 ";
constexpr char kGreetingEnd[] = "] Larkspan Mail Server ready";

// The server gets a free loopback port as ImapPort. On the engine it then rebuilds the accounts to
// the single user alice with password secret and creates her mailbox folder, which the login and
// FETCH tests rely on. EXPECT_TRUE is used because ASSERT cannot return from a function with a
// value.
std::unique_ptr<TestServer> StartImap(QMap<QString, QVariant> settings = {})
{
    settings.insert(QStringLiteral("ImapPort"), FreeLoopbackPort());
    auto server = std::make_unique<TestServer>(settings);
    EXPECT_TRUE(server->Start());
    server->RunOnEngine([](CServerEngine& engine) {
        engine.Accounts().RebuildAccounts({CUserAccount("alice", "Alice", "secret")});
        engine.Accounts().CreateMailboxFolder("alice");
    });
    return server;
}

// The port is read from the engine's own configuration through RunOnEngine and copied out by
// reference.
int ImapPort(TestServer& server)
{
    int port = 0;
    server.RunOnEngine([&port](CServerEngine& engine) { port = engine.Config().imapPort; });
    return port;
}

// The lines up to and including the tagged one.
QList<QByteArray> Reply(LineClient& client, const QByteArray& tag)
{
    // Lines are read until one begins with the tag and a space, so tag "a" matches neither an
    // untagged "*" line nor a tag like "ab". Reading also stops when a read fails within 10
    // seconds, or after 10000 lines. Whatever came so far is returned, so a failed comparison
    // shows it.
    QList<QByteArray> lines;
    for (int i = 0; i < 10000; ++i) {
        bool ok = false;
        const QByteArray line = client.ReadLine(10000, &ok);
        if (!ok)
            break;
        lines << line;
        if (line.startsWith(tag + ' '))
            break;
    }
    return lines;
}

QList<QByteArray> Exchange(LineClient& client, const QByteArray& tag, const QByteArray& command)
{
    client.SendLine(tag + ' ' + command);
    return Reply(client, tag);
}

QByteArray Last(const QList<QByteArray>& lines)
{
    // An empty list, as after a failed read, gives an empty array, so the test sees a mismatch
    // instead of calling back() on nothing.
    return lines.isEmpty() ? QByteArray() : lines.back();
}

std::unique_ptr<LineClient> Connect(TestServer& server, QByteArray* greeting = nullptr)
{
    auto client = std::make_unique<LineClient>(ImapPort(server));
    const QByteArray line = client->ReadLine();
    // The greeting is checked only at its two ends, and handed back when asked for, so a caller
    // can look at the capabilities in between.
    EXPECT_TRUE(line.startsWith(kGreetingStart) && line.endsWith(kGreetingEnd)) << line.toStdString();
    if (greeting)
        *greeting = line;
    return client;
}
} // namespace

TEST(ImapSession, LoginAndStates)
{
    auto server = StartImap();
    QByteArray greeting;
    auto client = Connect(*server, &greeting);
    EXPECT_TRUE(greeting.contains(" AUTH=PLAIN") && greeting.contains(" STARTTLS")
                && !greeting.contains("LOGINDISABLED")) << greeting.toStdString();
    const struct {
        QByteArray command;
        QByteArray reply;
    } script[] = {
        {"a SELECT INBOX", "a BAD Log in first"},
        {"b XYZZY", "b BAD Unknown command"},
        {"c LOGIN alice wrong", "c NO [AUTHENTICATIONFAILED] Authentication failed"},
        {"d NOOP", "d OK NOOP completed"},
        {"e ENABLE CONDSTORE", "e BAD Log in first"},
    };
    // Each script line starts with a one-character tag, so left(1) is the tag and mid(2) is the
    // command after the space.
    for (const auto& step : script)
        EXPECT_EQ(Last(Exchange(*client, step.command.left(1), step.command.mid(2))), step.reply);
    // A password as a literal, as clients send one with special characters.
    client->SendLine("f LOGIN alice {6}");
    EXPECT_EQ(client->ReadLine(), "+ Ready for literal data");
    client->SendLine("secret");
    const QByteArray loggedIn = Last(Reply(*client, "f"));
    EXPECT_TRUE(loggedIn.startsWith("f OK [CAPABILITY IMAP4rev1 ")) << loggedIn.toStdString();
    // Once logged in, the capabilities sent with the OK no longer offer AUTH=PLAIN.
    EXPECT_FALSE(loggedIn.contains("AUTH=PLAIN"));
    EXPECT_EQ(Last(Exchange(*client, "g", "LOGIN alice secret")), "g BAD Not valid in this state");
    EXPECT_EQ(Exchange(*client, "h", "LIST \"\" *"),
              (QList<QByteArray>{"* LIST (\\HasNoChildren) \"/\" INBOX", "h OK LIST completed"}));
    EXPECT_EQ(Exchange(*client, "i", "NAMESPACE"),
              (QList<QByteArray>{"* NAMESPACE ((\"\" \"/\")) NIL NIL", "i OK NAMESPACE completed"}));
    EXPECT_EQ(Last(Exchange(*client, "j", "SELECT Archive")), "j NO [NONEXISTENT] No such mailbox");
    EXPECT_EQ(Last(Exchange(*client, "k", "FETCH 1 FLAGS")), "k BAD Select a mailbox first");
    EXPECT_EQ(Exchange(*client, "l", "LOGOUT"),
              (QList<QByteArray>{"* BYE Larkspan Mail Server logging out", "l OK LOGOUT completed"}));
    EXPECT_TRUE(client->WaitClosed());
    // No password reaches the log, in any form it came in.
    EXPECT_TRUE(server->WaitForLog("<IMAP> f LOGIN ****"));
    for (const QString& line : server->LogLines())
        EXPECT_FALSE(line.contains(QStringLiteral("secret")) || line.contains(QStringLiteral("wrong")))
            << line.toStdString();
}

TEST(ImapSession, TlsFirstWhenRequiredAndAuthenticatePlain)
{
    // With AuthRequiresTls set, the greeting adds LOGINDISABLED, and both LOGIN and AUTHENTICATE
    // PLAIN are refused with PRIVACYREQUIRED until STARTTLS. The 13 bytes are NUL + "alice" (5) +
    // NUL + "secret" (6).
    auto server = StartImap({{"AuthRequiresTls", 1}});
    QByteArray greeting;
    auto client = Connect(*server, &greeting);
    EXPECT_TRUE(greeting.contains(" STARTTLS LOGINDISABLED]")) << greeting.toStdString();
    EXPECT_EQ(Last(Exchange(*client, "a", "LOGIN alice secret")), "a NO [PRIVACYREQUIRED] Log in after STARTTLS");
    EXPECT_EQ(Last(Exchange(*client, "b", "AUTHENTICATE PLAIN " + QByteArray("\0alice\0secret", 13).toBase64())),
              "b NO [PRIVACYREQUIRED] Log in after STARTTLS");
    // What follows STARTTLS in the same plain-text packet is never taken.
    client->Send("c STARTTLS\r\nd LOGIN alice secret\r\n");
    EXPECT_EQ(client->ReadLine(), "c OK Begin TLS negotiation now");
    ASSERT_TRUE(client->StartTls());
    const QList<QByteArray> capability = Exchange(*client, "e", "CAPABILITY");
    ASSERT_EQ(capability.size(), 2);
    EXPECT_EQ(capability[0], "* CAPABILITY IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UNSELECT UIDPLUS AUTH=PLAIN");
    EXPECT_EQ(Last(Exchange(*client, "f", "STARTTLS")), "f BAD TLS is active already");
    // AUTHENTICATE without an initial response: the continuation, then the response.
    client->SendLine("g AUTHENTICATE PLAIN");
    // AUTHENTICATE without an initial response gets an empty continuation "+ ". The next line sent
    // is the base64 response, here 12 bytes with the wrong password.
    EXPECT_EQ(client->ReadLine(), "+ ");
    client->SendLine(QByteArray("\0alice\0wrong", 12).toBase64());
    EXPECT_EQ(client->ReadLine(), "g NO [AUTHENTICATIONFAILED] Authentication failed");
    EXPECT_EQ(Last(Exchange(*client, "h", "AUTHENTICATE PLAIN bm90IGJhc2U2NA")), "h BAD Invalid PLAIN response");
    EXPECT_TRUE(Last(Exchange(*client, "i", "AUTHENTICATE PLAIN " + QByteArray("\0alice\0secret", 13).toBase64()))
                    .startsWith("i OK [CAPABILITY"));
    for (const QString& line : server->LogLines())
        EXPECT_FALSE(line.contains(QStringLiteral("AGFsaWNl"))) << line.toStdString();
}

TEST(ImapSession, BadInputIsAnsweredAndTheSessionGoesOn)
{
    auto server = StartImap();
    auto client = Connect(*server);
    // A literal too large is refused before a byte of it is sent.
    client->SendLine("a LOGIN alice {4294967296}");
    EXPECT_EQ(client->ReadLine(), "a NO [TOOBIG] Literal too large");
    // The same with LITERAL+: the octets that come anyway are read and dropped.
    client->Send("b LOGIN alice {100000+}\r\n" + QByteArray(100000, 'x') + "\r\n");
    EXPECT_EQ(client->ReadLine(), "b NO [TOOBIG] Literal too large");
    client->Send(QByteArray("c NO\0OP\r\n", 9));
    EXPECT_EQ(client->ReadLine(), "c BAD NUL byte in command");
    // A 20000-byte line is answered as too long, and its tag is still found and used in the reply.
    client->Send("d " + QByteArray(20000, 'y') + "\r\n");
    EXPECT_EQ(client->ReadLine(), "d BAD Line too long");
    const struct {
        QByteArray command;
        QByteArray reply;
    } script[] = {
        {"e LOGIN alice", "e BAD LOGIN takes a user name and a password"},
        {"f LOGIN \"alice secret", "f BAD Missing closing quote"},
        {"g ID (\"name\" \"test\")", "g OK ID completed"},
        {"h AUTHENTICATE CRAM-MD5", "h NO Unsupported authentication mechanism"},
        {"* NOOP", "* BAD Missing or invalid tag"},
    };
    for (const auto& step : script)
        EXPECT_EQ(Last(Exchange(*client, step.command.left(1), step.command.mid(2))), step.reply);
    // After every refusal above, an ordinary NOOP still completes, so none of them ended the
    // session.
    EXPECT_EQ(Last(Exchange(*client, "i", "NOOP")), "i OK NOOP completed");
}

namespace {
// Place puts these envelope lines before each message. Served shows that a client gets a
// Return-Path line in their place, and each expected FETCH reply is built on that.
const QByteArray kEnvelope = "x-sender: <sam@far.test>\r\nx-receiver: <alice@here.test>\r\n";
const QByteArray kPlain = "From: Sam <sam@far.test>\r\nTo: alice@here.test\r\nSubject: plain\r\n"
                          "Date: Sun, 01 Mar 2026 07:04:05 +0000\r\n\r\nHello\r\nAlice\r\n";
// The "..dot" line is stored dot-stuffed; FETCH must serve it as ".dot". That makes part 1 exactly
// 16 bytes: "first part" (10) + CR LF + ".dot" (4).
const QByteArray kMultipart =
    "From: Sam <sam@far.test>\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
    "preamble\r\n--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfirst part\r\n..dot\r\n"
    "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "AAEC\r\n--XX--\r\n";

// Writes a message file (with its envelope) into alice's mailbox; `order` sets its arrival.
void Place(TestServer& server, const QString& name, const QByteArray& text, int order)
{
    const QString path = server.MailFolder() + QStringLiteral("alice/") + name;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kEnvelope + text);
    file.close();
    // Access and modification times are set to a fixed base plus order seconds, so the file with
    // order 1 is older than the one with order 2. The tests expect that arrival order as message
    // numbers 1 and 2 and as UIDs 1 and 2.
    const timespec times[2] = {{1700000000 + order, 0}, {1700000000 + order, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

QByteArray Served(const QByteArray& text)
{
    return "Return-Path: <sam@far.test>\r\n" + text;
}

// Logs in as alice with tag l and selects INBOX with tag s, so the tests start from a read-write
// selected state.
std::unique_ptr<LineClient> Selected(TestServer& server)
{
    auto client = Connect(server);
    EXPECT_TRUE(Last(Exchange(*client, "l", "LOGIN alice secret")).startsWith("l OK"));
    EXPECT_EQ(Last(Exchange(*client, "s", "SELECT INBOX")), "s OK [READ-WRITE] SELECT completed");
    return client;
}

// The lines of a reply joined again as they came (a literal's lines included). The stored
// files keep the SMTP client's dot-stuffing, which a client never sees.
QByteArray Joined(const QList<QByteArray>& lines)
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}
} // namespace

TEST(ImapSession, FetchServesWhatPop3Serves)
{
    auto server = StartImap();
    Place(*server, "a.eml", kPlain, 1);
    Place(*server, "b.eml", kMultipart, 2);
    auto client = Selected(*server);
    const QByteArray plain = Served(kPlain);
    const struct {
        QByteArray command;
        QByteArray expected;   // the whole reply
    } cases[] = {
        {"UID FETCH 1 (RFC822.SIZE BODY.PEEK[])",
         "* 1 FETCH (UID 1 RFC822.SIZE " + QByteArray::number(plain.size()) + " BODY[] {"
             + QByteArray::number(plain.size()) + "}\r\n" + plain + ")\r\nf OK FETCH completed\r\n"},
        {"FETCH 1 (BODY.PEEK[TEXT]<2.3> BODY.PEEK[HEADER.FIELDS (subject date)])",
         "* 1 FETCH (BODY[TEXT]<2> {3}\r\nllo BODY[HEADER.FIELDS (SUBJECT DATE)] {57}\r\n"
         "Subject: plain\r\nDate: Sun, 01 Mar 2026 07:04:05 +0000\r\n\r\n)\r\nf OK FETCH completed\r\n"},
        {"FETCH 2 (BODY.PEEK[1] BODY.PEEK[2] BODY.PEEK[2.MIME])",
         "* 2 FETCH (BODY[1] {16}\r\nfirst part\r\n.dot BODY[2] {4}\r\nAAEC BODY[2.MIME] {77}\r\n"
         "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n)\r\n"
         "f OK FETCH completed\r\n"},
        {"FETCH 2 BODYSTRUCTURE",
         "* 2 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 16 1 NIL NIL NIL NIL)"
         "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL \"BASE64\" 4 NIL NIL NIL NIL) \"MIXED\" "
         "(\"BOUNDARY\" \"XX\") NIL NIL NIL))\r\nf OK FETCH completed\r\n"},
        {"FETCH 1 ENVELOPE",
         "* 1 FETCH (ENVELOPE (\"Sun, 01 Mar 2026 07:04:05 +0000\" \"plain\" ((\"Sam\" NIL \"sam\" \"far.test\")) "
         "((\"Sam\" NIL \"sam\" \"far.test\")) ((\"Sam\" NIL \"sam\" \"far.test\")) "
         "((NIL NIL \"alice\" \"here.test\")) NIL NIL NIL NIL))\r\nf OK FETCH completed\r\n"},
        {"FETCH 3 FLAGS", "f BAD Message number beyond the mailbox\r\n"},
        {"FETCH 1 (BODY.PEEK[4])", "* 1 FETCH (BODY[4] NIL)\r\nf OK FETCH completed\r\n"},
        // BODY[] without PEEK sets \Seen and says so.
        {"FETCH 1 BODY[HEADER.FIELDS (SUBJECT)]",
         "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {18}\r\nSubject: plain\r\n\r\n FLAGS (\\Seen))\r\n"
         "f OK FETCH completed\r\n"},
        {"SEARCH UNSEEN", "* SEARCH 2\r\nf OK SEARCH completed\r\n"},
    };
    // All cases run in order on one session with tag f. The BODY[] case without PEEK sets \Seen on
    // message 1, so the following SEARCH UNSEEN finds only message 2.
    for (const auto& c : cases) {
        const QByteArray reply = Joined(Exchange(*client, "f", c.command));
        EXPECT_EQ(reply, c.expected) << c.command.toStdString() << "\n" << reply.toStdString();
    }
}

TEST(ImapSession, OtherSessionsChangesArriveWhenAllowed)
{
    auto server = StartImap();
    Place(*server, "a.eml", kPlain, 1);
    Place(*server, "b.eml", kPlain, 2);
    auto first = Selected(*server);
    auto second = Selected(*server);
    // With .SILENT, the STORE gets no untagged FETCH. After the EXPUNGE the old message 2 becomes
    // number 1, and the unsilenced +FLAGS then echoes its flags.
    EXPECT_EQ(Exchange(*second, "a", "STORE 1 +FLAGS.SILENT (\\Deleted)"), (QList<QByteArray>{"a OK STORE completed"}));
    EXPECT_EQ(Exchange(*second, "b", "EXPUNGE"), (QList<QByteArray>{"* 1 EXPUNGE", "b OK EXPUNGE completed"}));
    EXPECT_EQ(Exchange(*second, "c", "STORE 1 +FLAGS (\\Flagged)"),
              (QList<QByteArray>{"* 1 FETCH (FLAGS (\\Flagged))", "c OK STORE completed"}));
    // FETCH keeps the numbers the client knows: no EXPUNGE during it (RFC 3501 section 7.4.1).
    EXPECT_EQ(Exchange(*first, "d", "FETCH 1:* UID"),
              (QList<QByteArray>{"* 1 FETCH (UID 1)", "* 2 FETCH (UID 2)", "d OK FETCH completed"}));
    // The first session learns of the expunge and of the flag change of the remaining message only
    // at NOOP. That message is now number 1 and still has UID 2.
    EXPECT_EQ(Exchange(*first, "e", "NOOP"),
              (QList<QByteArray>{"* 1 EXPUNGE", "* 1 FETCH (FLAGS (\\Flagged) UID 2)", "e OK NOOP completed"}));
}
