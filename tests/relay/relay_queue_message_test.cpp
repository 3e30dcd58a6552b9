// Reading a queue file into the sender and the data that go out on the wire.
#include "relay/queue_message.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct SReadCase
{
    const char* name;
    QByteArray file;
    QString sender;
    QByteArray data;
};

class QueueMessageTest : public ::testing::TestWithParam<SReadCase>
{
};

TEST_P(QueueMessageTest, ReadsSenderAndData)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.eml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().file);
    file.close();

    SQueueMessage message;
    ASSERT_TRUE(ReadQueueMessage(path, &message));
    EXPECT_EQ(message.sender, GetParam().sender);
    EXPECT_EQ(message.data, GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Files, QueueMessageTest,
    ::testing::Values(
        SReadCase{"Envelope",
                  "x-sender: <a@here.test> \r\nx-receiver: b@far.test\r\nx-receiver: c@here.test\r\n"
                  "Subject: hi\r\n\r\nbody\r\n",
                  "<a@here.test>", "Subject: hi\r\n\r\nbody\r\n\r\n."},
        // Envelope keys in the message itself are text like any other, and do not change
        // the sender.
        SReadCase{"KeysInBody",
                  "x-sender: a@here.test\r\nx-receiver: b@far.test\r\nSubject: s\r\n\r\n"
                  "x-sender: evil@elsewhere.test\r\nx-receiver: more@elsewhere.test\r\n",
                  "a@here.test",
                  "Subject: s\r\n\r\nx-sender: evil@elsewhere.test\r\nx-receiver: more@elsewhere.test\r\n\r\n."},
        SReadCase{"LastSenderWins", "x-sender: one@a.test\r\nx-sender: two@a.test\r\nx: y\r\n",
                  "two@a.test", "x: y\r\n\r\n."},
        SReadCase{"NoSender", "x-receiver: b@far.test\r\nSubject: s\r\n", "", "Subject: s\r\n\r\n."},
        // Bare LF ends a line too; a CR inside a line and a stuffed dot stay as they are.
        SReadCase{"LineEnds", "x-receiver: b@far.test\nA\rB\n..dot\r\nlast", "",
                  "A\rB\r\n..dot\r\nlast\r\n\r\n."},
        SReadCase{"EnvelopeOnly", "x-sender: a@b.test\r\nx-receiver: b@far.test\r\n", "a@b.test",
                  "\r\n."}),
    [](const ::testing::TestParamInfo<SReadCase>& info) { return info.param.name; });

TEST(QueueMessage, MissingFileIsNotRead)
{
    SQueueMessage message;
    EXPECT_FALSE(ReadQueueMessage(QStringLiteral("/nonexistent/queue/m.eml"), &message));
}
} // namespace
