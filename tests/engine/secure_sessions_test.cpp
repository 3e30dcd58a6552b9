// The sessions' security against a real engine over loopback: TLS on both protocols (STARTTLS,
// STLS, the implicit TLS ports), logins that need TLS, the slowed password guessing, secrets
// kept out of the log, what POP3 serves of a message with a blind copy, and the modes of the
// files the server makes.
#include "accounts/account_store.h"
#include "base/setting_keys.h"
#include "net/tls_certificate.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"
#include "support/test_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kAlicePlain = QByteArray("\0alice\0secret", 13).toBase64();
const QByteArray kWrongPlain = QByteArray("\0alice\0guess", 12).toBase64();
const QByteArray kBadSequence = "503 Bad sequence of commands (given out of order)";

// An engine with the local domain "local.test" and the accounts alice/secret and bob/pw2.
std::unique_ptr<TestServer> StartServer(const QMap<QString, QVariant>& settings = {})
{
    auto server = std::make_unique<TestServer>(settings);
    server->WriteList(Keys::kLocalDomains.section, Keys::kLocalDomains.entry, {"local.test"});
    EXPECT_TRUE(server->Start());
    server->RunOnEngine([](CServerEngine& engine) {
        engine.Accounts().RebuildAccounts({CUserAccount("alice", "Alice", "secret"),
                                           CUserAccount("bob", "Bob", "pw2")});
        engine.Accounts().CreateMailboxFolder("alice");
        engine.Accounts().CreateMailboxFolder("bob");
    });
    return server;
}

QList<QByteArray> Ehlo(LineClient& client)
{
    client.SendLine("EHLO client.test");
    return client.ReadSmtpReply();
}

// A connected SMTP client after the greeting (and the handshake first on an implicit TLS port).
std::unique_ptr<LineClient> Smtp(int port, bool implicitTls = false)
{
    auto client = std::make_unique<LineClient>(port);
    if (implicitTls) {
        EXPECT_TRUE(client->StartTls());
    }
    EXPECT_EQ(client->ReadLine(), "220 Larkspan Mail Server");
    return client;
}

std::unique_ptr<LineClient> Pop3(int port, bool implicitTls = false)
{
    auto client = std::make_unique<LineClient>(port);
    if (implicitTls) {
        EXPECT_TRUE(client->StartTls());
    }
    EXPECT_EQ(client->ReadLine(), "+OK Larkspan Mail Server ready");
    return client;
}

int CountLog(const TestServer& server, const QString& text)
{
    int count = 0;
    for (const QString& line : server.LogLines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

// Waits (bounded) for the only message file of a mailbox folder.
QString WaitForMailboxFile(const TestServer& server, const QString& user)
{
    const QDir folder(server.MailFolder() + user);
    QDeadlineTimer deadline(10000);
    while (folder.entryList({"*.eml"}, QDir::Files).isEmpty() && !deadline.hasExpired())
        QThread::msleep(10);
    const QStringList files = folder.entryList({"*.eml"}, QDir::Files);
    return files.size() == 1 ? folder.filePath(files[0]) : QString();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t Mode(const QString& path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SecureSessions, StartTlsDiscardsWhatCameWithItAndForgetsTheSession)
{
    auto server = StartServer();
    auto client = Smtp(server->SmtpPort());
    LineClient& c = *client;
    EXPECT_TRUE(Ehlo(c).contains("250-STARTTLS"));
    EXPECT_EQ(c.Command("STARTTLS now"), "501 Syntax error (no parameters allowed)");
    EXPECT_EQ(c.Command("AUTH PLAIN " + kAlicePlain), "235 Authentication successful.");
    EXPECT_EQ(c.Command("MAIL FROM:<s@remote.test>"), "250 OK");

    // Commands put in the same packet as STARTTLS (by the client, or by anyone on the way)
    // are never answered: the first reply over TLS is the one to this NOOP, which is refused
    // because the session starts again from the greeting.
    c.Send("STARTTLS\r\nEHLO injected.test\r\nMAIL FROM:<evil@x.test>\r\n");
    EXPECT_EQ(c.ReadLine(), "220 Ready to start TLS");
    ASSERT_TRUE(c.StartTls());
    EXPECT_EQ(c.Command("NOOP"), kBadSequence);
    const QList<QByteArray> ehlo = Ehlo(c);
    EXPECT_FALSE(ehlo.contains("250-STARTTLS"));
    EXPECT_TRUE(ehlo.contains("250-AUTH PLAIN LOGIN"));
    // The transaction and the login from before are gone.
    EXPECT_EQ(c.Command("RCPT TO:<alice@local.test>"), "503 Need MAIL FROM: first");
    EXPECT_EQ(c.Command("MAIL FROM:<s@remote.test>"), "250 OK");
    EXPECT_EQ(c.Command("RCPT TO:<x@remote.test>"), "551 Client was not authenticated");
    EXPECT_EQ(c.Command("STARTTLS"), kBadSequence);
    EXPECT_EQ(c.Command("QUIT"), "221 Bye");
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(server->WaitForLog("<SMTP> TLS started (TLSv1.3, "));
    EXPECT_EQ(CountLog(*server, "injected"), 0);
    EXPECT_EQ(CountLog(*server, "evil"), 0);
}

TEST(SecureSessions, StlsForgetsTheUserAndIsOfferedOnlyBeforeLogin)
{
    auto server = StartServer();
    auto client = Pop3(server->Pop3Port());
    LineClient& c = *client;
    EXPECT_EQ(c.Command("CAPA"), "+OK Capability list follows");
    EXPECT_EQ(c.ReadMultiLine(), QList<QByteArray>({"TOP", "USER", "UIDL", "STLS"}));
    EXPECT_EQ(c.Command("USER alice"), "+OK");
    c.Send("STLS\r\nUSER bob\r\n");
    EXPECT_EQ(c.ReadLine(), "+OK Begin TLS negotiation");
    ASSERT_TRUE(c.StartTls());
    // Neither the user name from before nor the injected one is known.
    EXPECT_EQ(c.Command("PASS secret"), "-ERR Command not valid in this state");
    EXPECT_EQ(c.Command("CAPA"), "+OK Capability list follows");
    EXPECT_EQ(c.ReadMultiLine(), QList<QByteArray>({"TOP", "USER", "UIDL"}));
    EXPECT_EQ(c.Command("STLS"), "-ERR Command not permitted when TLS active");
    EXPECT_EQ(c.Command("USER alice"), "+OK");
    EXPECT_EQ(c.Command("PASS secret"), "+OK authentication successful");
    EXPECT_EQ(c.Command("QUIT"), "+OK session ended");

    // After a login in plain text, STLS is out of place.
    auto plain = Pop3(server->Pop3Port());
    EXPECT_EQ(plain->Command("USER alice"), "+OK");
    EXPECT_EQ(plain->Command("PASS secret"), "+OK authentication successful");
    EXPECT_EQ(plain->Command("STLS"), "-ERR Command not valid in this state");
}

TEST(SecureSessions, ImplicitTlsPortsCarryAMessageThroughAndAFailedHandshakeEndsOnlyItsSession)
{
    const int smtps = FreeLoopbackPort();
    const int pop3s = FreeLoopbackPort();
    auto server = StartServer({{"SmtpsPort", smtps}, {"Pop3sPort", pop3s}});
    ASSERT_TRUE(server->WaitForLog(QStringLiteral("<SMTP> Server started on port %1.").arg(smtps)));
    ASSERT_TRUE(server->WaitForLog(QStringLiteral("<POP3> Server started on port %1.").arg(pop3s)));

    // Sessions that are open while other handshakes fail.
    auto plain = Smtp(server->SmtpPort());
    EXPECT_EQ(Ehlo(*plain).last(), "250 OK");
    auto secure = Smtp(smtps, true);
    EXPECT_FALSE(Ehlo(*secure).contains("250-STARTTLS"));   // TLS is on already

    // A client that speaks plain text to the TLS port, and one whose handshake after STARTTLS
    // is no handshake: each ends its own session with one log line.
    LineClient wrong(smtps);
    wrong.SendLine("EHLO plain.test");
    EXPECT_TRUE(wrong.WaitClosed());
    auto broken = Smtp(server->SmtpPort());
    Ehlo(*broken);
    EXPECT_EQ(broken->Command("STARTTLS"), "220 Ready to start TLS");
    broken->SendLine("this is not a handshake");
    EXPECT_TRUE(broken->WaitClosed());
    EXPECT_TRUE(server->WaitForLogs([](const QStringList& lines) {
        return lines.filter("<SMTP> TLS handshake failed: ").size() == 2;
    }));

    // The others go on: a message sent over SMTPS is fetched over POP3S.
    EXPECT_EQ(plain->Command("NOOP"), "250 OK");
    LineClient& s = *secure;
    EXPECT_EQ(s.Command("AUTH PLAIN " + kAlicePlain), "235 Authentication successful.");
    EXPECT_EQ(s.Command("MAIL FROM:<alice@local.test>"), "250 OK");
    EXPECT_EQ(s.Command("RCPT TO:<bob@local.test>"), "250 OK");
    EXPECT_EQ(s.Command("DATA"), "354 End with <CRLF>.<CRLF>");
    EXPECT_TRUE(s.Command("Subject: over TLS\r\n\r\nhello\r\n.").startsWith("250 OK: Queued as: "));
    ASSERT_FALSE(WaitForMailboxFile(*server, "bob").isEmpty());
    auto pop = Pop3(pop3s, true);
    EXPECT_EQ(pop->Command("USER bob"), "+OK");
    EXPECT_EQ(pop->Command("PASS pw2"), "+OK authentication successful");
    EXPECT_TRUE(pop->Command("RETR 1").endsWith(" octets"));
    const QList<QByteArray> text = pop->ReadMultiLine();
    EXPECT_TRUE(text.contains("Subject: over TLS"));
    EXPECT_EQ(text.last(), "hello");
    EXPECT_EQ(CountLog(*server, "TLS handshake failed"), 2);
}

// A TLS port has no channel for a refusal: a connection over the limit is closed at once,
// before any thread or handshake, and a client that never shakes hands holds its place only
// for "TlsHandshakeTimeout", not for the idle "Timeout".
TEST(SecureSessions, TlsPortsCloseARefusedConnectionAtOnceAndAHandshakeHasItsOwnTime)
{
    const int smtps = FreeLoopbackPort();
    const int pop3s = FreeLoopbackPort();
    auto server = StartServer({{"SmtpsPort", smtps}, {"Pop3sPort", pop3s},
                               {"ConnectionsLimit", 2}, {"Timeout", 3600},
                               {"TlsHandshakeTimeout", 1}});
    ASSERT_TRUE(server->WaitForLog(QStringLiteral("<POP3> Server started on port %1.").arg(pop3s)));
    LineClient idle1(smtps);
    LineClient idle2(pop3s);
    ASSERT_TRUE(server->WaitForLogs([](const QStringList& lines) {
        return lines.filter("Client connected from 127.0.0.1").size() == 2;
    }));
    LineClient refused(smtps);
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_TRUE(server->WaitForLog("<SMTP> Connection denied: Too many users!"));

    // The silent clients' handshakes end on their own time; the places are free again.
    EXPECT_TRUE(server->WaitForLogs([](const QStringList& lines) {
        return lines.filter("TLS handshake failed").size() == 2;
    }, 60000));
    EXPECT_TRUE(idle1.WaitClosed());
    EXPECT_TRUE(idle2.WaitClosed());
    auto pop = Pop3(pop3s, true);
    EXPECT_EQ(pop->Command("USER bob"), "+OK");
}

TEST(SecureSessions, StartIsAllOrNothingWithTheTlsPortsAndTheCertificate)
{
    // A TLS port that is taken: no port of this server listens.
    const int taken = FreeLoopbackPort();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(taken));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    TestServer busy({{"Pop3sPort", taken}});
    EXPECT_FALSE(busy.Start());
    ::close(holder);
    EXPECT_TRUE(busy.WaitForLog(QStringLiteral("<POP3> Server failed to start on port %1.").arg(taken)));
    EXPECT_FALSE(LineClient(busy.SmtpPort()).IsConnected());
    EXPECT_FALSE(LineClient(busy.Pop3Port()).IsConnected());

    // A certificate the administrator named must not silently become plain text.
    TestServer missing({{"TlsCertificate", "/nonexistent/server.crt"},
                        {"TlsPrivateKey", "/nonexistent/server.key"}});
    EXPECT_FALSE(missing.Start());
    EXPECT_TRUE(missing.WaitForLog("TLS is not available: cannot read the certificate /nonexistent/server.crt"));
    EXPECT_FALSE(LineClient(missing.SmtpPort()).IsConnected());
}

TEST(SecureSessions, AReloadTakesANewCertificateAndKeepsTheOldOneWhenTheNewCannotBeRead)
{
    auto server = StartServer();
    ASSERT_TRUE(server->WaitForLog("TLS certificate for "));
    const QString dir = QFileInfo(server->IniPath()).absolutePath();
    QString error;
    ASSERT_TRUE(CreateSelfSignedCertificate("renewed.test", dir + "/renewed.crt", dir + "/renewed.key", &error));
    server->WriteValue(Keys::kSettings, Keys::kTlsCertificate, dir + "/renewed.crt");
    server->WriteValue(Keys::kSettings, Keys::kTlsPrivateKey, dir + "/renewed.key");
    server->RunOnEngine([](CServerEngine& engine) { engine.Reload(); });
    EXPECT_TRUE(server->WaitForLog("TLS certificate for renewed.test, SHA-256 fingerprint "));

    server->WriteValue(Keys::kSettings, Keys::kTlsCertificate, dir + "/missing.crt");
    server->RunOnEngine([](CServerEngine& engine) { engine.Reload(); });
    EXPECT_TRUE(server->WaitForLog("The TLS certificate stays as it was: cannot read the certificate "));
    QString host;
    server->RunOnEngine([&host](CServerEngine& engine) { host = engine.TlsSetup().info.host; });
    EXPECT_EQ(host, "renewed.test");
    auto smtp = Smtp(server->SmtpPort());
    EXPECT_TRUE(Ehlo(*smtp).contains("250-STARTTLS"));
}

// The subject of the certificate a new STARTTLS session is given, as openssl s_client sees it.
QString PeerSubject(int smtpPort)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start("openssl", {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(smtpPort), "-starttls",
                             "smtp", "-brief"});
    client.closeWriteChannel();
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished();
        return QString();
    }
    const QRegularExpression subject(QStringLiteral("Peer certificate: (.*)"));
    const QRegularExpressionMatch match = subject.match(QString::fromUtf8(client.readAll()));
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

TEST(SecureSessions, AReloadReadsTheCertificateAgainOnlyWhenItsPathsOrFilesChanged)
{
    auto server = StartServer();
    ASSERT_TRUE(server->WaitForLog("TLS certificate for "));
    const QString dir = QFileInfo(server->IniPath()).absolutePath();
    auto reload = [&](int times) {
        server->RunOnEngine([](CServerEngine& engine) { engine.Reload(); });
        return server->WaitForLogs([times](const QStringList& lines) {
            return std::count_if(lines.begin(), lines.end(),
                                 [](const QString& line) { return line.contains("Settings reloaded."); }) >= times;
        });
    };
    // Nothing changed: the certificate stays loaded as it was, without a second line.
    ASSERT_TRUE(reload(1));
    EXPECT_EQ(CountLog(*server, ", SHA-256 fingerprint "), 1);

    QString error;
    ASSERT_TRUE(CreateSelfSignedCertificate("first.test", dir + "/office.crt", dir + "/office.key", &error));
    server->WriteValue(Keys::kSettings, Keys::kTlsCertificate, dir + "/office.crt");
    server->WriteValue(Keys::kSettings, Keys::kTlsPrivateKey, dir + "/office.key");
    ASSERT_TRUE(reload(2));
    EXPECT_EQ(CountLog(*server, "TLS certificate for first.test, SHA-256 fingerprint "), 1);
    EXPECT_EQ(PeerSubject(server->SmtpPort()), "CN = first.test");

    // A renewal writes new files under the same names: the next reload takes them.
    ASSERT_TRUE(CreateSelfSignedCertificate("second.test", dir + "/office.crt", dir + "/office.key", &error));
    ASSERT_TRUE(reload(3));
    EXPECT_EQ(CountLog(*server, "TLS certificate for second.test, SHA-256 fingerprint "), 1);
    EXPECT_EQ(PeerSubject(server->SmtpPort()), "CN = second.test");

    // A path named through the settings interface is taken at once, for new connections; a key
    // that does not load leaves the certificate in use, with one line and the reason in the answer.
    ASSERT_TRUE(CreateSelfSignedCertificate("third.test", dir + "/third.crt", dir + "/third.key", &error));
    QFile::resize(dir + "/third.key", 10);
    SChangeResult answer;
    server->RunOnEngine([&](CServerEngine& engine) {
        engine.Settings().SetValue(Keys::kTlsCertificate, dir + "/third.crt");
        answer = engine.Settings().SetValue(Keys::kTlsPrivateKey, dir + "/third.key");
    });
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.text.startsWith("Takes effect for connections accepted from now on. The certificate in use "
                                       "stays until the two files load: "))
        << answer.text.toStdString();
    EXPECT_EQ(CountLog(*server, "The TLS certificate stays as it was: "), 2);   // one for each path
    EXPECT_EQ(PeerSubject(server->SmtpPort()), "CN = second.test");
    ASSERT_TRUE(CreateSelfSignedCertificate("third.test", dir + "/third.crt", dir + "/third.key", &error));
    server->RunOnEngine([&](CServerEngine& engine) {
        answer = engine.Settings().SetValue(Keys::kTlsPrivateKey, dir + "/third.key");
    });
    // The same path again: the files behind it are new, and they load now.
    EXPECT_EQ(answer.text, "Takes effect for connections accepted from now on.");
    EXPECT_EQ(PeerSubject(server->SmtpPort()), "CN = third.test");
}

TEST(SecureSessions, AuthRequiresTlsRefusesLoginsInPlainText)
{
    // With "AuthLocal" as well: STARTTLS is one of the commands a client may give before it
    // has logged in.
    auto server = StartServer({{"AuthRequiresTls", 1}, {"AuthLocal", 1}});
    auto smtp = Smtp(server->SmtpPort());
    EXPECT_FALSE(Ehlo(*smtp).contains("250-AUTH PLAIN LOGIN"));
    EXPECT_EQ(smtp->Command("MAIL FROM:<alice@local.test>"), "551 Client was not authenticated");
    EXPECT_EQ(smtp->Command("AUTH PLAIN " + kAlicePlain),
              "538 Encryption required for requested authentication mechanism");
    EXPECT_EQ(smtp->Command("AUTH LOGIN"),
              "538 Encryption required for requested authentication mechanism");
    EXPECT_EQ(smtp->Command("STARTTLS"), "220 Ready to start TLS");
    ASSERT_TRUE(smtp->StartTls());
    EXPECT_TRUE(Ehlo(*smtp).contains("250-AUTH PLAIN LOGIN"));
    EXPECT_EQ(smtp->Command("AUTH PLAIN " + kAlicePlain), "235 Authentication successful.");

    auto pop = Pop3(server->Pop3Port());
    EXPECT_EQ(pop->Command("USER alice"), "-ERR Encryption required");
    EXPECT_EQ(pop->Command("PASS secret"), "-ERR Encryption required");
    EXPECT_EQ(pop->Command("STLS"), "+OK Begin TLS negotiation");
    ASSERT_TRUE(pop->StartTls());
    EXPECT_EQ(pop->Command("USER alice"), "+OK");
    EXPECT_EQ(pop->Command("PASS secret"), "+OK authentication successful");
    // Refusals for want of TLS are no guesses.
    EXPECT_TRUE(server->Clock().Delays().isEmpty());
}

TEST(SecureSessions, PasswordGuessingIsSlowedAndCutOff)
{
    auto server = StartServer();
    const QList<int> slowed = {1000, 2000, 4000, 8000, 8000};

    // SMTP: the replies come after growing delays (a timer of the test clock, no waiting), in
    // order with what the client sent meanwhile; the fifth failure closes the session.
    auto smtp = Smtp(server->SmtpPort());
    Ehlo(*smtp);
    smtp->Send("AUTH PLAIN " + kWrongPlain + "\r\nNOOP\r\n");
    EXPECT_EQ(smtp->ReadLine(), "501 Authentication failed.");
    EXPECT_EQ(smtp->ReadLine(), "250 OK");
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(smtp->Command("AUTH PLAIN " + kWrongPlain), "501 Authentication failed.") << i;
    EXPECT_EQ(smtp->Command("AUTH PLAIN " + kWrongPlain), "421 Too many failed logins, closing connection");
    EXPECT_TRUE(smtp->WaitClosed());
    EXPECT_EQ(server->Clock().Delays(), slowed);

    // POP3 alike.
    auto pop = Pop3(server->Pop3Port());
    EXPECT_EQ(pop->Command("USER alice"), "+OK");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(pop->Command("PASS guess"), "-ERR login failed") << i;
    EXPECT_EQ(pop->Command("PASS guess"), "-ERR Too many failed logins");
    EXPECT_TRUE(pop->WaitClosed());
    EXPECT_EQ(server->Clock().Delays(), slowed + slowed);

    // A login that succeeds is not slowed, also after failures.
    auto good = Smtp(server->SmtpPort());
    Ehlo(*good);
    EXPECT_EQ(good->Command("AUTH PLAIN " + kWrongPlain), "501 Authentication failed.");
    EXPECT_EQ(good->Command("AUTH PLAIN " + kAlicePlain), "235 Authentication successful.");
    EXPECT_EQ(server->Clock().Delays().size(), 11);
}

TEST(SecureSessions, AnAddressWithTwentyFailuresIsRefusedForTenMinutes)
{
    auto server = StartServer();
    // Three SMTP sessions and one POP3 session, five failures each.
    for (int session = 0; session < 3; ++session) {
        auto smtp = Smtp(server->SmtpPort());
        Ehlo(*smtp);
        for (int i = 0; i < 5; ++i)
            smtp->Command("AUTH PLAIN " + kWrongPlain);
        EXPECT_TRUE(smtp->WaitClosed());
    }
    EXPECT_EQ(CountLog(*server, "Too many failed logins from 127.0.0.1"), 0);
    auto pop = Pop3(server->Pop3Port());
    pop->Command("USER alice");
    for (int i = 0; i < 5; ++i)
        pop->Command("PASS guess");
    EXPECT_TRUE(pop->WaitClosed());
    EXPECT_TRUE(server->WaitForLog("Too many failed logins from 127.0.0.1: the address is refused "
                                   "for the next 10 minutes."));

    LineClient refusedSmtp(server->SmtpPort());
    EXPECT_EQ(refusedSmtp.ReadLine(), "421 Too many failed logins from your address, try again later");
    EXPECT_TRUE(refusedSmtp.WaitClosed());
    LineClient refusedPop(server->Pop3Port());
    EXPECT_EQ(refusedPop.ReadLine(), "-ERR Too many failed logins from your address");
    EXPECT_TRUE(refusedPop.WaitClosed());
    EXPECT_TRUE(server->WaitForLog("<SMTP> Connection denied: Too many failed logins from this address."));

    // Ten minutes later (on the test clock) the address is served again.
    server->Clock().Advance(10 * 60 * 1000);
    auto again = Smtp(server->SmtpPort());
    EXPECT_EQ(again->Command("HELO client.test"), "250 OK");
}

TEST(SecureSessions, NoCredentialReachesTheLogAfterEveryLoginKind)
{
    auto server = StartServer();
    auto smtp = Smtp(server->SmtpPort());
    LineClient& c = *smtp;
    Ehlo(c);
    const QByteArray user = "YWxpY2U=", password = "c2VjcmV0";
    const QByteArray ok = "235 Authentication successful.";
    // EHLO forgets each login, so that the next AUTH is not out of order.
    EXPECT_EQ(c.Command("AUTH PLAIN " + kAlicePlain), ok);                 // initial response
    Ehlo(c);
    EXPECT_EQ(c.Command("AUTH PLAIN"), "334 VXNlcm5hbWU6");
    EXPECT_EQ(c.Command(kAlicePlain), ok);                                 // PLAIN exchange
    Ehlo(c);
    EXPECT_EQ(c.Command("AUTH LOGIN " + user), "334 UGFzc3dvcmQ6");        // LOGIN, user on the line
    EXPECT_EQ(c.Command(password), ok);
    Ehlo(c);
    EXPECT_EQ(c.Command("AUTH LOGIN"), "334 VXNlcm5hbWU6");                // LOGIN exchange
    EXPECT_EQ(c.Command(user), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(c.Command(password), ok);
    Ehlo(c);
    EXPECT_EQ(c.Command("AUTH=LOGIN"), "334 VXNlcm5hbWU6");
    EXPECT_EQ(c.Command(user), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(c.Command(password), ok);
    Ehlo(c);
    EXPECT_EQ(c.Command("AUTH PLAIN " + kWrongPlain), "501 Authentication failed.");
    auto pop = Pop3(server->Pop3Port());
    EXPECT_EQ(pop->Command("USER alice"), "+OK");
    EXPECT_EQ(pop->Command("PASS secret"), "+OK authentication successful");
    EXPECT_EQ(pop->Command("QUIT"), "+OK session ended");
    EXPECT_TRUE(server->WaitForLog("<POP3> +OK session ended"));
    server->Shutdown();

    const QByteArray file = ReadFile(server->LogFilePath());
    const QByteArray rows = server->LogLines().join('\n').toUtf8();
    for (const QByteArray& secret : {QByteArray("secret"), QByteArray("guess"), password, user,
                                     kAlicePlain, kWrongPlain}) {
        EXPECT_FALSE(file.contains(secret)) << secret.constData();
        EXPECT_FALSE(rows.contains(secret)) << secret.constData();
    }
    EXPECT_TRUE(file.contains("<SMTP> AUTH PLAIN ****\r\n"));
    EXPECT_TRUE(file.contains("<SMTP> AUTH LOGIN ****\r\n"));
    EXPECT_TRUE(file.contains("<SMTP> ****\r\n"));
    EXPECT_TRUE(file.contains("<POP3> PASS ****\r\n"));
    EXPECT_TRUE(file.contains("<POP3> USER alice\r\n"));   // a user name is no secret
}

TEST(SecureSessions, ABlindCopyIsNotServedAndTheStoredFileStaysAsItIs)
{
    auto server = StartServer();
    auto smtp = Smtp(server->SmtpPort());
    LineClient& c = *smtp;
    Ehlo(c);
    EXPECT_EQ(c.Command("MAIL FROM:<sam@remote.test>"), "250 OK");
    EXPECT_EQ(c.Command("RCPT TO:<alice@local.test>"), "250 OK");
    EXPECT_EQ(c.Command("RCPT TO:<bob@local.test>"), "250 OK");   // the blind copy
    EXPECT_EQ(c.Command("DATA"), "354 End with <CRLF>.<CRLF>");
    const QByteArray message = "From: sam@remote.test\r\nTo: alice@local.test\r\nSubject: plans\r\n\r\nSee you there\r\n";
    EXPECT_TRUE(c.Command(message + ".").startsWith("250 OK: Queued as: "));
    const QString bobsFile = WaitForMailboxFile(*server, "bob");
    ASSERT_FALSE(WaitForMailboxFile(*server, "alice").isEmpty());
    const QByteArray stored = ReadFile(bobsFile);
    ASSERT_TRUE(stored.startsWith("x-sender: <sam@remote.test>\r\nx-receiver: <alice@local.test>\r\n"
                                  "x-receiver: <bob@local.test>\r\n"));

    auto pop = Pop3(server->Pop3Port());
    EXPECT_EQ(pop->Command("USER alice"), "+OK");
    EXPECT_EQ(pop->Command("PASS secret"), "+OK authentication successful");
    const QByteArray served = "Return-Path: <sam@remote.test>\r\n"
                              + stored.mid(stored.indexOf("Received: from "));
    const QByteArray size = QByteArray::number(served.size());
    EXPECT_EQ(pop->Command("STAT"), "+OK 1 " + size);
    EXPECT_EQ(pop->Command("LIST 1"), "+OK 1 " + size);
    EXPECT_EQ(pop->Command("RETR 1"), "+OK " + size + " octets");
    QByteArray text;
    for (const QByteArray& line : pop->ReadMultiLine())
        text += line + "\r\n";
    EXPECT_EQ(text, served);
    EXPECT_FALSE(text.contains("bob"));
    EXPECT_EQ(pop->Command("TOP 1 0"), "+OK");
    for (const QByteArray& line : pop->ReadMultiLine())
        EXPECT_FALSE(line.contains("bob")) << line.constData();
    EXPECT_EQ(pop->Command("QUIT"), "+OK session ended");
    EXPECT_EQ(ReadFile(bobsFile), stored);
}

TEST(SecureSessions, FileModesAfterAFirstStartAndWarningsForOpenOnes)
{
    auto server = StartServer();
    const QString root = QFileInfo(server->IniPath()).absolutePath();
    EXPECT_EQ(Mode(server->IniPath()), 0600u);
    EXPECT_EQ(Mode(server->LogFilePath()), 0640u);
    EXPECT_EQ(Mode(root + "/larkspan-tls.key"), 0600u);
    EXPECT_EQ(Mode(root + "/larkspan-tls.crt"), 0644u);
    EXPECT_EQ(Mode(server->MailFolder()), 0700u);
    EXPECT_EQ(Mode(server->MailFolder() + "alice"), 0700u);
    EXPECT_TRUE(server->WaitForLog("TLS certificate for "));
    EXPECT_EQ(CountLog(*server, "Warning: "), 0);

    auto smtp = Smtp(server->SmtpPort());
    Ehlo(*smtp);
    EXPECT_EQ(smtp->Command("MAIL FROM:<sam@remote.test>"), "250 OK");
    EXPECT_EQ(smtp->Command("RCPT TO:<alice@local.test>"), "250 OK");
    EXPECT_EQ(smtp->Command("DATA"), "354 End with <CRLF>.<CRLF>");
    EXPECT_TRUE(smtp->Command("Subject: modes\r\n\r\nhi\r\n.").startsWith("250 OK: "));
    const QString message = WaitForMailboxFile(*server, "alice");
    EXPECT_EQ(Mode(message), 0600u);
    EXPECT_EQ(Mode(server->MailFolder() + "drop"), 0700u);

    // Files the administrator opened up are left so, with a warning at each start.
    server->Shutdown();
    ::chmod(QFile::encodeName(server->IniPath()).constData(), 0644);
    ::chmod(QFile::encodeName(server->MailFolder()).constData(), 0755);
    ASSERT_TRUE(server->Start());
    EXPECT_TRUE(server->WaitForLog("Warning: other users of this machine can read the settings file "));
    EXPECT_TRUE(server->WaitForLog("Warning: other users of this machine can read the mail folder "));
    EXPECT_EQ(Mode(server->IniPath()), 0644u);
    EXPECT_EQ(Mode(server->MailFolder()), 0755u);
}

} // namespace
