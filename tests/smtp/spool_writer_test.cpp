// The drop writer: the exact bytes of a spool file, the streamed and the in-memory body giving
// the same file, and a write that fails leaving no message behind.
#include "smtp/spool_writer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

SpoolEnvelope TwoRecipientEnvelope()
{
    SpoolEnvelope envelope;
    envelope.sender = "<alice@sender.test>";
    envelope.recipients = {"<bob@local.test>", "<carol@remote.test>"};
    envelope.heloName = "mx";
    envelope.clientAddress = QStringLiteral("127.0.0.1");
    envelope.localDomains = {QStringLiteral("local.test"), QStringLiteral("other.test")};
    envelope.serverId = QStringLiteral("Larkspan Mail Server SMTP (1.0.0.0)");
    envelope.receivedUtc = QDateTime(QDate(2026, 3, 1), QTime(7, 4, 5), Qt::UTC);
    return envelope;
}

// The data phase as the client sent it: a dot-stuffed line, a last line ending in a full stop,
// then the terminating line.
const QByteArray kDataPhase = "Subject: hi\r\n\r\n..leading dot\r\nThe end.\r\n.\r\n";

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList DropEntries(const QString& mailFolder)
{
    return QDir(mailFolder + QStringLiteral("/drop")).entryList(QDir::Files | QDir::Hidden);
}

bool WriteStreamed(const QString& mailFolder, const QString& id, const SpoolEnvelope& envelope,
                   const QByteArray& data, qsizetype piece, QString* path, QString* error)
{
    CSpoolBody body;
    if (!body.Create(mailFolder, error))
        return false;
    for (qsizetype i = 0; i < data.size(); i += piece)
        body.Append(data.mid(i, piece));
    return WriteSpoolFile(mailFolder, id, envelope, body, path, error);
}

TEST(SpoolWriter, FileIsByteExactAndStreamingGivesTheSameFile)
{
    QTemporaryDir dir;
    const QString mail = dir.path() + QStringLiteral("/mail/");   // parents are created
    const QByteArray expected =
        "x-sender: <alice@sender.test>\r\n"
        "x-receiver: <bob@local.test>\r\n"
        "x-receiver: <carol@remote.test>\r\n"
        "Received: from mx ([127.0.0.1]) by local.test with Larkspan Mail Server SMTP (1.0.0.0);\r\n"
        "\tSun, 01 Mar 2026 07:04:05 GMT\r\n"
        "Subject: hi\r\n\r\n..leading dot\r\nThe end.\r\n";

    QString path, error;
    ASSERT_TRUE(WriteSpoolFile(mail, QStringLiteral("AAA"), TwoRecipientEnvelope(), kDataPhase,
                               &path, &error)) << error.toStdString();
    EXPECT_EQ(path, dir.path() + QStringLiteral("/mail/drop/AAA.eml"));
    EXPECT_EQ(ReadAll(path), expected);

    // The terminator split across pieces, and pieces of one byte.
    for (qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096)}) {
        QString streamed;
        ASSERT_TRUE(WriteStreamed(mail, QStringLiteral("BBB"), TwoRecipientEnvelope(), kDataPhase,
                                  piece, &streamed, &error)) << error.toStdString();
        EXPECT_EQ(ReadAll(streamed), expected) << "piece " << piece;
    }
    // Nothing but the finished messages is left in the drop folder.
    EXPECT_EQ(DropEntries(mail), QStringList({"AAA.eml", "BBB.eml"}));
}

TEST(SpoolWriter, EndTrimmingIsTheSameInMemoryAndStreamed)
{
    QTemporaryDir dir;
    const SpoolEnvelope envelope = TwoRecipientEnvelope();
    const QByteArray head = BuildSpoolHead(envelope);
    const struct {
        QByteArray data;
        QByteArray stored;
    } cases[] = {
        {".\r\n", ""},                                   // terminating line alone
        {"a\r\n..\r\n.\r\n", "a\r\n..\r\n"},             // last line a stuffed single dot
        {"trailing blanks  \r\n.\r\n", "trailing blanks  \r\n"},
        // Both trimmed runs longer than the blocks the tail is read in.
        {"x" + QByteArray(5000, '.') + QByteArray(5000, ' '), "x"},
        {"body" + QByteArray(9000, 'y') + "\r\n.\r\n", "body" + QByteArray(9000, 'y') + "\r\n"},
    };
    for (const auto& c : cases) {
        QString memoryPath, streamedPath, error;
        ASSERT_TRUE(WriteSpoolFile(dir.path(), QStringLiteral("M"), envelope, c.data, &memoryPath, &error));
        ASSERT_TRUE(WriteStreamed(dir.path(), QStringLiteral("S"), envelope, c.data, 1000,
                                  &streamedPath, &error));
        EXPECT_EQ(ReadAll(memoryPath), head + c.stored) << c.data.left(20).toStdString();
        EXPECT_EQ(ReadAll(streamedPath), head + c.stored) << c.data.left(20).toStdString();
    }
}

TEST(SpoolWriter, TraceLineDetails)
{
    SpoolEnvelope envelope = TwoRecipientEnvelope();
    envelope.localDomains.clear();
    envelope.recipients = {"<a@x.test>\nx-receiver: <intruder@elsewhere.test>"};
    const QByteArray head = BuildSpoolHead(envelope);
    EXPECT_TRUE(head.contains("]) by localhost with ")) << head.toStdString();
    EXPECT_TRUE(head.contains("x-receiver: <a@x.test> x-receiver: <intruder@elsewhere.test>\r\n"));
    EXPECT_EQ(head.count("\nx-receiver:"), 1);

    EXPECT_EQ(FormatMailDate(QDateTime(QDate(2026, 3, 1), QTime(7, 4, 5), Qt::UTC)),
              "Sun, 01 Mar 2026 07:04:05 GMT");
    EXPECT_EQ(FormatMailDate(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 9), Qt::UTC)),
              "Fri, 31 Dec 1999 23:59:09 GMT");

    const QString id = CreateMessageId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(id).hasMatch())
        << id.toStdString();
    EXPECT_NE(id, CreateMessageId());
}

TEST(SpoolWriter, FailedWriteLeavesNoMessage)
{
    QTemporaryDir dir;
    // The drop folder cannot be made: a file stands where it belongs.
    QFile blocker(dir.path() + QStringLiteral("/drop"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QString path, error;
    EXPECT_FALSE(WriteSpoolFile(dir.path(), QStringLiteral("ID"), TwoRecipientEnvelope(),
                                kDataPhase, &path, &error));
    EXPECT_FALSE(error.isEmpty());
    CSpoolBody body;
    EXPECT_FALSE(body.Create(dir.path(), &error));
    EXPECT_FALSE(body.Append("x", 1));
    EXPECT_FALSE(WriteSpoolFile(dir.path(), QStringLiteral("ID"), TwoRecipientEnvelope(), body,
                                &path, &error));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"drop"}));

    // A body discarded by RSET leaves nothing in the drop folder.
    QTemporaryDir other;
    CSpoolBody rset;
    ASSERT_TRUE(rset.Create(other.path(), &error));
    rset.Append(kDataPhase);
    rset.Discard();
    EXPECT_TRUE(DropEntries(other.path()).isEmpty());
}

} // namespace
