// The message text of a session: small messages stay in memory, large ones go on into a body
// file, and both give the same spool file; a body file that cannot be made fails the write.
#include "smtp/incoming_message.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

SpoolEnvelope Envelope()
{
    SpoolEnvelope envelope;
    envelope.sender = "<s@remote.test>";
    envelope.recipients = {"<alice@local.test>"};
    envelope.heloName = "client.test";
    envelope.clientAddress = "127.0.0.1";
    envelope.localDomains = {"local.test"};
    envelope.serverId = "id";
    envelope.receivedUtc = QDateTime(QDate(2026, 3, 1), QTime(7, 4, 5), Qt::UTC);
    return envelope;
}

QStringList DropFiles(const QString& mailFolder)
{
    return QDir(mailFolder + "drop").entryList(QDir::Files);
}

TEST(IncomingMessage, MemoryAndBodyFileGiveTheSameSpoolFile)
{
    QTemporaryDir dir;
    const QString mail = dir.path() + "/mail/";
    for (const qsizetype lines : {qsizetype(10), qsizetype(2000)}) {
        QByteArray text;
        for (qsizetype i = 0; i < lines; ++i)
            text += "line " + QByteArray::number(i) + " of the message text\r\n";
        text += ".\r\n";

        CIncomingMessage message;
        message.Begin(mail);
        for (qsizetype at = 0; at < text.size(); at += 4096)
            message.Append(QByteArrayView(text).sliced(at, qMin<qsizetype>(4096, text.size() - at)));
        // Only a message above the memory limit has a body file while it arrives.
        EXPECT_EQ(DropFiles(mail).size(), text.size() > CIncomingMessage::kMemoryLimit ? 1 : 0);

        QString path, error;
        ASSERT_TRUE(message.Write(mail, QString("ID%1").arg(lines), Envelope(), &path, &error)) << qPrintable(error);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), BuildSpoolHead(Envelope()) + text.chopped(3));
        EXPECT_EQ(DropFiles(mail), QStringList{QString("ID%1.eml").arg(lines)});
        QFile::remove(path);
    }
}

TEST(IncomingMessage, UnwritableFolderFailsTheWrite)
{
    QTemporaryDir dir;
    // A file where the mail folder should be: neither a body file nor a spool file can be made.
    const QString mail = dir.path() + "/blocked";
    QFile blocker(mail);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (const qsizetype size : {qsizetype(100), CIncomingMessage::kMemoryLimit + 1}) {
        CIncomingMessage message;
        message.Begin(mail);
        message.Append(QByteArray(size, 'x') + "\r\n.\r\n");
        QString path, error;
        EXPECT_FALSE(message.Write(mail, "ID", Envelope(), &path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(path.isEmpty());
    }
}

} // namespace
