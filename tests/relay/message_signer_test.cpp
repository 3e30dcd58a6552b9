// The relay's signing: which messages get whose signatures, that they verify on the message
// as the recipient gets it, and that a broken key costs the signature, not the delivery.
#include "relay/message_signer.h"
#include "relay/queue_message.h"

#include "mailauth/dkim_key_store.h"
#include "mailauth/dkim_verifier.h"
#include "mailauth/fake_resolver.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct SLogLine
{
    int level;
    QString text;
};

// The message as the recipient reads it from the data the SMTP client sends.
QByteArray Received(const QByteArray& data)
{
    QByteArray out;
    for (QByteArray line : data.chopped(1).split('\n')) {
        if (line.startsWith('.'))
            line.remove(0, 1);
        out += line + '\n';
    }
    return out.chopped(1);
}

class MessageSigner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<CDkimKeyStore>(dir.filePath("dkim"));
        QString error;
        ASSERT_TRUE(store->Generate("example.org", EDkimAlgorithm::RsaSha256, 1024, "r1", nullptr, &error))
            << error.toStdString();
        ASSERT_TRUE(store->Generate("example.org", EDkimAlgorithm::Ed25519Sha256, 0, "e1", nullptr, &error));
        for (const SDkimKeyInfo& key : store->List())
            dns.AddTxt((key.selector + "._domainkey." + key.domain).toLatin1(), key.dnsText);
        settings.localDomains = {"example.org", "other.test"};
        settings.heloName = "mail.example.org";
        settings.dkimKeyFolder = store->Folder();
    }

    QList<SLogLine> SignAndLog(SQueueMessage& message)
    {
        QList<SLogLine> lines;
        CMessageSigner signer(settings, [&lines](int level, const QString& text) {
            lines.append({level, text});
        });
        signer.Sign(message, 1765600000);
        return lines;
    }

    QTemporaryDir dir;
    std::unique_ptr<CDkimKeyStore> store;
    CFakeResolver dns;
    SRelaySettings settings;
};

TEST_F(MessageSigner, SignsMailOfLocalDomainsWithTheirKeys)
{
    struct Case {
        const char* what;
        QString sender;
        QByteArray header;
        QByteArray domain;  // d= of both signatures; empty: none
    };
    const QList<Case> cases = {
        {"From of a local domain", "bounce@elsewhere.test", "From: Ann <ann@EXAMPLE.org>\r\n", "example.org"},
        {"no From: the envelope sender", "ann@example.org", "Subject: x\r\n", "example.org"},
        {"our delivery report", "", "From: Mail Delivery System <MAILER-DAEMON@mail.example.org>\r\n",
         "example.org"},
        {"a local domain without keys", "ann@example.org", "From: bob@other.test\r\n", ""},
        {"forwarded mail of a foreign domain", "ann@example.org", "From: eve@far.test\r\n", ""},
    };
    for (const Case& c : cases) {
        SQueueMessage message{c.sender, c.header + "To: x@far.test\r\n\r\nHello\r\n..dot line\r\n\r\n."};
        const QByteArray before = message.data;
        const QList<SLogLine> log = SignAndLog(message);
        const QList<SDkimSignatureResult> results = VerifyDkim(Received(message.data), dns, 1765600000);
        if (c.domain.isEmpty()) {
            EXPECT_EQ(message.data, before) << c.what;
            EXPECT_TRUE(log.isEmpty()) << c.what;
            continue;
        }
        EXPECT_TRUE(message.data.endsWith(before)) << c.what;
        ASSERT_EQ(results.size(), 2) << c.what;
        for (const SDkimSignatureResult& r : results) {
            EXPECT_EQ(r.result, EDkimResult::Pass) << c.what << ": " << r.reason.toStdString();
            EXPECT_EQ(r.domain, c.domain) << c.what;
        }
        EXPECT_EQ(log.size(), 2) << c.what;
    }
}

TEST_F(MessageSigner, AnUnreadableKeyLeavesTheMessageUnsigned)
{
    const QString path = store->Folder() + "/example.org.r2.rsa.pem";
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    broken.close();
    SQueueMessage message{"ann@example.org", "From: ann@example.org\r\n\r\nHello\r\n\r\n."};
    const QByteArray before = message.data;
    const QList<SLogLine> log = SignAndLog(message);
    EXPECT_EQ(message.data, before);
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].level, kLogError);
    EXPECT_TRUE(log[0].text.contains(path)) << log[0].text.toStdString();
    EXPECT_FALSE(log[0].text.contains("AAAA"));
}

}  // namespace
