// The checks of mail from unauthenticated clients outside the trusted networks, over loopback
// against a real engine whose sessions ask a table resolver: the Authentication-Results field
// and the forged one removed, DMARC's reject and quarantine, DNS trouble that keeps the
// message, block lists at RCPT, greylisting on the session clock, and the clients that are
// never checked.
#include "base/setting_keys.h"
#include "engine/mail_check_host.h"
#include "engine/server_engine.h"
#include "accounts/account_store.h"
#include "support/test_server.h"

#include "mailauth/fake_resolver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Each session gets a resolver that asks the one table (read-only once the test runs; its
// question count is the only thing written, and these tests run one session at a time).
class CSharedResolver : public IDnsResolver
{
public:
    // Each per-session resolver holds a reference to the same table, which keeps the table alive
    // as long as any session still uses it.
    explicit CSharedResolver(std::shared_ptr<CFakeResolver> table) : m_table(std::move(table)) {}
    SDnsAnswer Query(const QByteArray& name, EDnsType type) override { return m_table->Query(name, type); }

private:
    std::shared_ptr<CFakeResolver> m_table;
};

std::shared_ptr<CFakeResolver> Zone()
{
    auto dns = std::make_shared<CFakeResolver>();
    dns->Add("good.example", EDnsType::TXT, "v=spf1 ip4:127.0.0.0/8 -all");
    dns->Add("_dmarc.good.example", EDnsType::TXT, "v=DMARC1; p=reject");
    dns->Add("forger.example", EDnsType::TXT, "v=spf1 -all");
    dns->Add("bank.example", EDnsType::TXT, "v=spf1 ip4:192.0.2.1 -all");
    dns->Add("_dmarc.bank.example", EDnsType::TXT, "v=DMARC1; p=reject");
    dns->Add("shop.example", EDnsType::TXT, "v=spf1 ip4:192.0.2.1 -all");
    dns->Add("_dmarc.shop.example", EDnsType::TXT, "v=DMARC1; p=quarantine");
    dns->TimeOut("slow.example");
    dns->TimeOut("_dmarc.slow.example");
    dns->Add("1.0.0.127.listed.example", EDnsType::A, "127.0.0.2");
    dns->Add("1.0.0.127.listed.example", EDnsType::TXT, "Listed for testing");
    // fussy.example answers with an address the block-list test treats as an error code, which is
    // logged but refuses nothing.
    dns->Add("1.0.0.127.fussy.example", EDnsType::A, "127.255.255.254");
    return dns;
}

// The trusted networks are emptied unless a test sets them, so the loopback client gets the checks
// by default.
std::unique_ptr<TestServer> StartServer(QMap<QString, QVariant> settings)
{
    settings.insert(Keys::kHostName, "mx.local.test");
    if (!settings.contains(Keys::kTrustedNetworks))
        settings.insert(Keys::kTrustedNetworks, "");
    auto server = std::make_unique<TestServer>(settings);
    server->WriteList(Keys::kLocalDomains.section, Keys::kLocalDomains.entry, {"local.test"});
    EXPECT_TRUE(server->Start());
    auto dns = Zone();
    // The account, mailbox and resolver factory are installed after Start, on the engine itself;
    // each server gets its own table from Zone().
    server->RunOnEngine([dns](CServerEngine& engine) {
        engine.Accounts().RebuildAccounts({CUserAccount("alice", "Alice", "secret")});
        engine.Accounts().CreateMailboxFolder("alice");
        engine.MailChecks().SetResolverFactory([dns] { return std::make_unique<CSharedResolver>(dns); });
    });
    return server;
}

// Returns a client that has seen the greeting and EHLO, ready for MAIL FROM.
std::unique_ptr<LineClient> Connect(const TestServer& server)
{
    auto client = std::make_unique<LineClient>(server.SmtpPort());
    EXPECT_EQ(client->ReadLine(), "220 Larkspan Mail Server");
    client->SendLine("EHLO client.test");
    EXPECT_EQ(client->ReadSmtpReply().last(), "250 OK");
    return client;
}

// One transaction; the reply to the end of the data (or to the first refused command).
QByteArray Send(LineClient& c, const QByteArray& sender, const QByteArray& from,
                const QByteArray& extraHeader = {})
{
    QByteArray reply = c.Command("MAIL FROM:<" + sender + ">");
    if (!reply.startsWith("250"))
        return reply;
    reply = c.Command("RCPT TO:<alice@local.test>");
    if (!reply.startsWith("250"))
        return reply;
    reply = c.Command("DATA");
    if (!reply.startsWith("354"))
        return reply;
    // The From header may name a different domain from the envelope sender, which is what DMARC
    // compares; any extra header lines go above it.
    c.Send(extraHeader + "From: <" + from + ">\r\nSubject: test\r\n\r\nHello\r\n.\r\n");
    // Only one reply line is read after the terminating dot.
    return c.ReadLine();
}

// Any reply other than a queued one gives an empty id, which the tests read as a refused message.
QString QueuedId(const QByteArray& reply)
{
    const QByteArray prefix = "250 OK: Queued as: ";
    return reply.startsWith(prefix) ? QString::fromLatin1(reply.mid(prefix.size())) : QString();
}

// Polls every 10 ms for up to 10 seconds; if the file never appears or cannot be opened the result
// is empty, which fails the later checks.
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

TEST(IncomingChecks, ResultsHeaderAndForgedOneRemoved)
{
    auto server = StartServer({});
    auto client = Connect(*server);
    // The forged field names the host in upper case and is folded; the second field names another
    // host and must survive.
    const QByteArray forged = "Authentication-Results: MX.local.test;\r\n\tspf=pass smtp.mailfrom=bank.example\r\n"
                              "Authentication-Results: elsewhere.example; spf=fail\r\n";
    const QString id = QueuedId(Send(*client, "a@good.example", "a@good.example", forged));
    ASSERT_FALSE(id.isEmpty());
    const QByteArray text = WaitForMessage(*server, "alice", id);
    const qsizetype received = text.indexOf("\r\nReceived: ");
    // The server's own field is expected in lower case, folded, starting with spf=pass.
    const qsizetype results = text.indexOf("\r\nAuthentication-Results: mx.local.test;\r\n\tspf=pass");
    ASSERT_GT(results, 0) << text.constData();
    EXPECT_LT(results, received) << "our field stands above the trace line";
    EXPECT_TRUE(text.contains("dmarc=pass (p=reject) header.from=good.example")) << text.constData();
    EXPECT_FALSE(text.contains("MX.local.test")) << "the forged field is gone";
    EXPECT_TRUE(text.contains("Authentication-Results: elsewhere.example; spf=fail\r\n"));
}

TEST(IncomingChecks, DmarcRejectQuarantineAndDnsTrouble)
{
    auto server = StartServer({});
    auto client = Connect(*server);
    // The envelope sender's SPF fails and the From domain publishes p=reject, so the message is
    // refused after the data.
    EXPECT_EQ(Send(*client, "x@forger.example", "ceo@bank.example"),
              "550 5.7.1 Message rejected by the sender's DMARC policy");
    EXPECT_TRUE(server->WaitForLog("rejected by the DMARC policy of bank.example"));
    EXPECT_EQ(server->Statistic(EStatistic::DmarcRejections), 1);

    // With p=quarantine the message is accepted but filed in alice's Junk folder.
    const QString junk = QueuedId(Send(*client, "x@forger.example", "offers@shop.example"));
    ASSERT_FALSE(junk.isEmpty());
    EXPECT_TRUE(WaitForMessage(*server, "alice/Junk", junk).contains("dmarc=fail (p=quarantine)"));

    // DNS silent: temperror, and the message is kept.
    const QString kept = QueuedId(Send(*client, "a@slow.example", "a@slow.example"));
    ASSERT_FALSE(kept.isEmpty());
    // The Junk folder is a subdirectory, so QDir::Files leaves its message out of the count below.
    const QByteArray text = WaitForMessage(*server, "alice", kept);
    EXPECT_TRUE(text.contains("spf=temperror")) << text.constData();
    EXPECT_TRUE(text.contains("dmarc=temperror")) << text.constData();
    // Nothing was stored for the refused message.
    EXPECT_EQ(QDir(server->MailFolder() + "alice").entryList({"*.eml"}, QDir::Files).size(), 1);
}

TEST(IncomingChecks, DeferOnDnsErrorAnswers451)
{
    // With this setting the same DNS timeout becomes a temporary 451 refusal instead of a kept
    // message.
    auto server = StartServer({{Keys::kDeferOnDnsError, 1}});
    auto client = Connect(*server);
    EXPECT_TRUE(Send(*client, "a@slow.example", "a@slow.example").startsWith("451 "));
}

TEST(IncomingChecks, BlockListsAtRcpt)
{
    // fussy.example is asked first; its answer is only logged, and the refusal comes from
    // listed.example with its TXT reason.
    auto server = StartServer({{Keys::kDnsBlockLists, "fussy.example, listed.example"}});
    auto client = Connect(*server);
    EXPECT_EQ(client->Command("MAIL FROM:<a@good.example>"), "250 OK");
    EXPECT_EQ(client->Command("RCPT TO:<alice@local.test>"),
              "554 5.7.1 Service unavailable; client [127.0.0.1] blocked using listed.example; "
              "Listed for testing");
    EXPECT_TRUE(server->WaitForLog("127.255.255.254"));
    EXPECT_EQ(server->Statistic(EStatistic::BlockListRefusals), 1);

    // An error code alone refuses nothing.
    auto other = StartServer({{Keys::kDnsBlockLists, "fussy.example"}});
    auto second = Connect(*other);
    EXPECT_FALSE(QueuedId(Send(*second, "a@good.example", "a@good.example")).isEmpty());
}

TEST(IncomingChecks, GreylistingOnTheSessionClock)
{
    auto server = StartServer({{Keys::kGreylisting, 1}});
    auto client = Connect(*server);
    EXPECT_EQ(client->Command("MAIL FROM:<a@good.example>"), "250 OK");
    EXPECT_EQ(client->Command("RCPT TO:<alice@local.test>"), "451 4.7.1 Greylisted, please try again later");
    // The session clock is advanced directly, so no real waiting happens; one minute is still too
    // early.
    server->Clock().Advance(60 * 1000);
    EXPECT_EQ(client->Command("RCPT TO:<alice@local.test>"), "451 4.7.1 Greylisted, please try again later");
    server->Clock().Advance(5 * 60 * 1000);
    // After six minutes in total the same sender and recipient are let through; the two earlier
    // RCPT commands are the two deferrals counted.
    EXPECT_EQ(client->Command("RCPT TO:<alice@local.test>"), "250 OK");
    EXPECT_EQ(server->Statistic(EStatistic::GreylistDeferrals), 2);
}

TEST(IncomingChecks, TrustedAndAuthenticatedClientsAreNeverChecked)
{
    // The default trusts 127.0.0.0/8: no results field, no greylisting, no block list.
    auto server = StartServer({{Keys::kTrustedNetworks, Defaults::kTrustedNetworks},
                               {Keys::kGreylisting, 1},
                               {Keys::kDnsBlockLists, "listed.example"}});
    auto client = Connect(*server);
    // Mail that DMARC would reject is queued and stored unchecked because the loopback client is
    // trusted.
    const QString id = QueuedId(Send(*client, "x@forger.example", "ceo@bank.example"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(WaitForMessage(*server, "alice", id).contains("Authentication-Results"));

    // A second server with no trusted networks, where only the successful authentication exempts
    // the client.
    auto open = StartServer({{Keys::kGreylisting, 1}, {Keys::kDnsBlockLists, "listed.example"}});
    auto user = Connect(*open);
    // The PLAIN payload is NUL, user name, NUL, password; the explicit length of 13 is needed
    // because a plain C string would end at the first NUL.
    EXPECT_EQ(user->Command("AUTH PLAIN " + QByteArray("\0alice\0secret", 13).toBase64()),
              "235 Authentication successful.");
    const QString mine = QueuedId(Send(*user, "x@forger.example", "ceo@bank.example"));
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_FALSE(WaitForMessage(*open, "alice", mine).contains("Authentication-Results"));
}

}  // namespace
