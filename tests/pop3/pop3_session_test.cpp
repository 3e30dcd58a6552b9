// POP3 dialogues with a real engine over loopback: the states, every command's replies, the
// texts RETR and TOP send, and when marked messages are deleted.
#include "base/list_archive.h"
#include "base/log_file.h"
#include "base/settings_store.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
struct Account
{
    const char* user;
    const char* password;
};

class Pop3SessionTest : public ::testing::Test
{
protected:
    // Starts the engine with the given accounts (written in their stored form).
    void StartWith(const QList<Account>& accounts)
    {
        CArchiveWriter writer;
        writer.WriteCount(static_cast<quint32>(accounts.size()));
        for (const Account& a : accounts) {
            writer.WriteText(QByteArray(a.user));
            writer.WriteText(QByteArray("Full Name"));
            writer.WriteText(QByteArray(a.password));
        }
        CSettingsStore(server.IniPath()).WriteProfileBinary("UserAccounts", "Users", writer.Data());
        ASSERT_TRUE(server.Start());
    }

    // Puts a message file into a mailbox folder; `order` sets its modification time, which
    // decides its number.
    QString PlaceMessage(const QString& folder, const QString& name, const QByteArray& content, int order)
    {
        const QString path = server.MailFolder() + folder + u'/' + name;
        QDir().mkpath(server.MailFolder() + folder);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const timespec times[2] = {{1700000000 + order, 0}, {1700000000 + order, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        return path;
    }

    // A logged-in client; the greeting and the login replies are checked on the way.
    std::unique_ptr<LineClient> Login(const QByteArray& user, const QByteArray& password)
    {
        auto client = std::make_unique<LineClient>(server.Pop3Port());
        EXPECT_EQ(client->ReadLine(), "+OK Larkspan Mail Server ready");
        EXPECT_EQ(client->Command("USER " + user), "+OK");
        EXPECT_EQ(client->Command("PASS " + password), "+OK authentication successful");
        return client;
    }

    // Runs a script of commands and single-line replies.
    static void Expect(LineClient& client, const QList<std::pair<QByteArray, QByteArray>>& script)
    {
        for (const auto& [command, reply] : script)
            EXPECT_EQ(client.Command(command), reply) << command.toStdString();
    }

    // The body of a multi-line reply as it came, CR LF after each line, without the "." line.
    static QByteArray Body(LineClient& client)
    {
        QByteArray body;
        for (const QByteArray& line : client.ReadMultiLine())
            body += line + "\r\n";
        return body;
    }

    TestServer server;
};

const QByteArray kEnvelopeLines = "x-sender: <sam@far.test>\r\nx-receiver: <alice@here.test>\r\n";
const QByteArray kTrace = "Received: from mx ([127.0.0.1]) by here.test with Larkspan;\r\n"
                          "\tSun, 01 Mar 2026 07:04:05 GMT\r\n";
const QByteArray kEnvelope = kEnvelopeLines + kTrace;
const QByteArray kReturnPath = "Return-Path: <sam@far.test>\r\n";

// What a client is served of a stored message: the Return-Path line in place of the envelope.
QByteArray Served(const QByteArray& stored)
{
    return kReturnPath + stored.mid(kEnvelopeLines.size());
}

// The octets RETR sends of a stored message: the served text with its end trimmed (white
// space, then a last line of a single dot) and the CR LF of its last line.
QByteArray Octets(const QByteArray& stored)
{
    QByteArray text = Served(stored);
    while (!text.isEmpty() && QByteArrayView(" \t\r\n\v\f").contains(text.back()))
        text.chop(1);
    if (text.endsWith("\n."))
        text.chop(1);
    return QByteArray::number(text.size() + 2);
}
} // namespace

TEST_F(Pop3SessionTest, AuthorizationStateAndEmptyMailbox)
{
    StartWith({{"alice", "Secret"}, {"nopass", ""}});
    LineClient client(server.Pop3Port());
    EXPECT_EQ(client.ReadLine(), "+OK Larkspan Mail Server ready");
    Expect(client, {
        {"STAT", "-ERR Command not valid in this state"},
        {"XYZZY", "-ERR Command not valid in this state"},
        {"PASS Secret", "-ERR Command not valid in this state"},   // no user yet
        {"user", "+OK"},                                            // an empty name is stored
        {"PASS Secret", "-ERR Command not valid in this state"},
        {"user alice", "+OK"},
        {"PASS wrong", "-ERR login failed"},
        {"USER nopass", "+OK"},
        {"PASS", "-ERR login failed"},                              // no password, no login
        {"PASS ", "-ERR login failed"},
        {"LIST", "-ERR Command not valid in this state"},           // still not logged in
        {"CAPA", "+OK Capability list follows"},
    });
    EXPECT_EQ(client.ReadMultiLine(), QList<QByteArray>({"TOP", "USER", "UIDL", "STLS"}));
    Expect(client, {
        {"USER ALICE", "+OK"},
        {"pass sECRET", "+OK authentication successful"},   // names and passwords ignore case
        {"XYZZY", "-ERR Command not implemented."},
        {"STAT", "+OK 0 0"},
        {"LIST", "+OK scan listing follows"},
    });
    EXPECT_EQ(client.ReadMultiLine(), QList<QByteArray>());
    Expect(client, {
        {"LIST 0", "-ERR no such message"},
        {"LIST abc", "-ERR no such message"},
        {"RETR", "-ERR no such message"},
        {"LAST", "+OK 1"},
        {"NOOP", "+OK"},
        {"quit", "+OK session ended"},
    });
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> PASS ****")));
}

TEST_F(Pop3SessionTest, TransactionCommandsAndMessageTexts)
{
    StartWith({{"alice", "pw"}});
    const QByteArray first = kEnvelope + "Subject: one\r\n\r\nBody ends in dots...\r\n";
    const QByteArray second = kEnvelope + "Subject: two\r\n\r\n" + QByteArray("cut\0here\r\n", 10);
    // A larger message with dot-stuffed lines, sent in many pieces.
    QByteArray third = kEnvelope + "Subject: three\r\n\r\n";
    for (int i = 0; i < 5000; ++i)
        third += "..line " + QByteArray::number(i) + " of the third message, 100% as stored\r\n";
    PlaceMessage("alice", "B1.eml", first, 1);
    PlaceMessage("alice", "A2.eml", second, 2);
    PlaceMessage("alice", "C3", third, 3);
    const qint64 total = Octets(first).toLongLong() + Octets(second).toLongLong()
                         + Octets(third).toLongLong();

    auto client = Login("alice", "pw");
    EXPECT_EQ(client->Command("STAT"), "+OK 3 " + QByteArray::number(total));
    EXPECT_EQ(client->Command("LIST"), "+OK scan listing follows");
    EXPECT_EQ(client->ReadMultiLine(),
              QList<QByteArray>({"1 " + Octets(first), "2 " + Octets(second), "3 " + Octets(third)}));
    EXPECT_EQ(client->Command("UIDL"), "+OK unique-id listing follows");
    EXPECT_EQ(client->ReadMultiLine(), QList<QByteArray>({"1 B1", "2 A2", "3 C3"}));
    Expect(*client, {{"LIST 2", "+OK 2 " + Octets(second)}, {"UIDL 3", "+OK 3 C3"}});

    // RETR: the Return-Path line in place of the envelope, then the text up to a zero byte,
    // trimmed. The octet count is that of the text as stored, a zero byte or not (the SMTP
    // service stores no message that holds one).
    EXPECT_EQ(client->Command("RETR 1"), "+OK " + Octets(first) + " octets");
    EXPECT_EQ(Body(*client), kReturnPath + kTrace + "Subject: one\r\n\r\nBody ends in dots...\r\n");
    EXPECT_EQ(client->Command("RETR 2"), "+OK " + Octets(second) + " octets");
    EXPECT_EQ(Body(*client), kReturnPath + kTrace + "Subject: two\r\n\r\ncut\r\n");
    EXPECT_EQ(client->Command("LAST"), "+OK 2");
    EXPECT_EQ(client->Command("RETR 3"), "+OK " + Octets(third) + " octets");
    EXPECT_EQ(Body(*client), Served(third));
    EXPECT_EQ(client->Command("LAST"), "+OK 3");

    // TOP: the Return-Path line and the header through the empty line, then the body lines
    // asked for.
    EXPECT_EQ(client->Command("TOP 3 0"), "+OK");
    EXPECT_EQ(Body(*client), kReturnPath + kTrace + "Subject: three\r\n\r\n");
    EXPECT_EQ(client->Command("TOP 3 2"), "+OK");
    EXPECT_EQ(Body(*client), kReturnPath + kTrace + "Subject: three\r\n\r\n"
                                 "..line 0 of the third message, 100% as stored\r\n"
                                 "..line 1 of the third message, 100% as stored\r\n");
    Expect(*client, {
        {"TOP 1", "-ERR no such message"},   // a number without a line count
        {"TOP 4 1", "-ERR no such message"},
        {"LAST", "+OK 3"},
        {"DELE 1", "+OK message 1 marked as deleted"},
        {"DELE 1", "-ERR message 1 already deleted"},
        {"RETR 1", "-ERR message 1 is marked as del"},
        {"TOP 1 0", "-ERR message 1 is marked as del"},
        {"LIST 1", "-ERR message 1 is marked as del"},
        {"UIDL 1", "-ERR message 1 is marked as del"},
        {"DELE 9", "-ERR no such message"},
        {"STAT", "+OK 2 " + QByteArray::number(total - Octets(first).toLongLong())},
        {"RSET", "+OK"},
        {"LAST", "+OK 1"},
        {"STAT", "+OK 3 " + QByteArray::number(total)},
    });

    // A message reply is logged cut after 100 characters; other replies whole.
    const QString retrHead = QString::fromLatin1(("+OK " + Octets(first) + " octets\r\n" + Served(first)).left(100));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> ") + CLogFile::EscapeControls(retrHead) + QStringLiteral("...")));
    const QString topHead = QString::fromLatin1(("+OK\r\n" + kReturnPath + kTrace).left(100));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> ") + CLogFile::EscapeControls(topHead) + QStringLiteral("...")));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> +OK unique-id listing follows\\r\\n1 B1\\r\\n2 A2\\r\\n3 C3\\r\\n.")));
    Expect(*client, {{"QUIT", "+OK session ended"}});
}

TEST_F(Pop3SessionTest, OnlyQuitDeletesMarkedMessages)
{
    StartWith({{"Alice", "pw"}});
    // The folder of the account is found whatever the letter case of the login name.
    const QString kept = PlaceMessage("Alice", "1.eml", kEnvelope + "\r\nkept\r\n", 1);
    const QString gone = PlaceMessage("Alice", "2.eml", kEnvelope + "\r\ngone\r\n", 2);

    // A dropped connection after DELE deletes nothing.
    auto dropped = Login("alice", "pw");
    Expect(*dropped, {{"STAT", "+OK 2 " + QByteArray::number(2 * Octets(kEnvelope + "\r\nkept\r\n").toLongLong())},
                      {"DELE 1", "+OK message 1 marked as deleted"},
                      {"DELE 2", "+OK message 2 marked as deleted"}});
    dropped->Close();
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("Session ended without QUIT: 2 message(s) marked as deleted kept.")));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFile::exists(gone));

    // QUIT deletes what is marked, and only that. USER and PASS after the login are out of
    // state and change nothing: the mark stays until RSET.
    auto client = Login("ALICE", "PW");
    Expect(*client, {{"DELE 1", "+OK message 1 marked as deleted"},
                     {"PASS pw", "-ERR Command not valid in this state"},
                     {"USER bob", "-ERR Command not valid in this state"},
                     {"RETR 1", "-ERR message 1 is marked as del"},
                     {"RSET", "+OK"},
                     {"DELE 2", "+OK message 2 marked as deleted"},
                     {"QUIT", "+OK session ended"}});
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(gone));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> Deleting messages...")));
    // Message 1 would have been logged before message 2.
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> Deleting ") + gone + QStringLiteral("...")));
    EXPECT_FALSE(server.LogLines().contains(QStringLiteral("<POP3> Deleting ") + kept + QStringLiteral("...")));

    // A message that another session deleted meanwhile: RETR refuses it, QUIT logs the failure
    // and says so.
    auto first = Login("alice", "pw");
    auto second = Login("alice", "pw");
    Expect(*first, {{"DELE 1", "+OK message 1 marked as deleted"}, {"QUIT", "+OK session ended"}});
    EXPECT_TRUE(first->WaitClosed());
    Expect(*second, {{"RETR 1", "-ERR no such message"},
                     {"DELE 1", "+OK message 1 marked as deleted"},
                     {"QUIT", "-ERR some deleted messages not removed"}});
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> Failed to delete: ") + kept));
}

TEST_F(Pop3SessionTest, ClientGoneDuringRetrEndsTheSession)
{
    StartWith({{"alice", "pw"}});
    // Far more than the socket buffers hold, so that sends go on after the client is gone.
    QByteArray big = kEnvelope + "Subject: big\r\n\r\n";
    const QByteArray line = QByteArray(998, 'x') + "\r\n";
    while (big.size() < 16 * 1024 * 1024)
        big += line;
    PlaceMessage("alice", "big.eml", big, 1);

    auto client = Login("alice", "pw");
    ASSERT_TRUE(client->Command("RETR 1").startsWith("+OK "));
    client->Close();
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> Could not send reply, disconnected.")));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("<POP3> Client disconnected from 127.0.0.1")));
    // The message reply was never logged as sent.
    const QString replyLine = QStringLiteral("<POP3> +OK ") + QString::fromLatin1(Octets(big));
    for (const QString& logged : server.LogLines())
        EXPECT_FALSE(logged.startsWith(replyLine));
}
