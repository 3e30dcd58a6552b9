// Message texts of RETR and TOP read in pieces of every size, the mailbox listing, and the
// reading of number arguments.
#include "accounts/mail_format.h"
#include "pop3/pop3_message_list.h"
#include "accounts/message_text.h"
#include "accounts/served_message.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const qsizetype kPieceSizes[] = {1, 2, 3, 5, 7, kTextPiece};

class MessageFileTest : public ::testing::Test
{
protected:
    // Writes `content` to a file and opens it; the test owns the descriptor until TearDown.
    int OpenWith(const QByteArray& content)
    {
        CloseFile();
        QFile file(dir.filePath(QStringLiteral("m.eml")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
        return fd;
    }
    void CloseFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void TearDown() override { CloseFile(); }

    QByteArray Retr(const QByteArray& content, qsizetype piece, qint64 start = 0)
    {
        QByteArray out, buffer(piece, Qt::Uninitialized);
        const TextResult result = StreamRetrText(
            OpenWith(content), start, content.size(), [&out](const char* d, qsizetype n) { out.append(d, n); return true; },
            buffer.data(), piece);
        EXPECT_EQ(result, TextResult::Done);
        return out;
    }
    QByteArray Top(const QByteArray& content, int lines, qsizetype piece)
    {
        QByteArray out, buffer(piece, Qt::Uninitialized);
        const TextResult result = StreamTopText(
            OpenWith(content), 0, content.size(), QByteArray(), lines, [&out](const char* d, qsizetype n) { out.append(d, n); return true; },
            buffer.data(), piece);
        EXPECT_EQ(result, TextResult::Done);
        return out;
    }

    QTemporaryDir dir;
    int fd = -1;
};

// The text as a whole-buffer trim gives it: up to the first zero byte, then trailing white
// space removed, then a last line that is a single dot.
QByteArray ExpectedRetr(QByteArray text)
{
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    while (!text.isEmpty() && IsTrimmedSpace(text.back()))
        text.chop(1);
    if (text == "." || text.endsWith("\n."))
        text.chop(1);
    return text;
}
} // namespace

TEST_F(MessageFileTest, RetrTextIsCutAtZeroByteAndTrimmed)
{
    const struct { QByteArray file, text; } cases[] = {
        {"x-sender: <a@b>\r\nSubject: s\r\n\r\nbody\r\n", "x-sender: <a@b>\r\nSubject: s\r\n\r\nbody"},
        // The writer's dots stay; a stored terminator line goes.
        {"Hello, Alice.\r\n", "Hello, Alice."},
        {"last line ends in dots...\r\n", "last line ends in dots..."},
        {"a.\r\n.", "a.\r\n"},
        {"a.\r\n.\r\n", "a.\r\n"},
        {".", ""},
        {"x \r\n..\r\n \r\n", "x \r\n.."},      // a dot line, dot-stuffed as sent
        {". . ", ". ."},
        {"..leading dots stay", "..leading dots stay"},
        {QByteArray("text\0after zero\r\n", 18), "text"},
        {QByteArray("a\r\n\0b", 5), "a"},
        {QByteArray("\0abc", 4), ""},
        {"", ""},
        {" \r\n\t..", " \r\n\t.."},
        {"100% sure\r\n", "100% sure"},
    };
    for (const auto& c : cases) {
        for (qsizetype piece : kPieceSizes)
            EXPECT_EQ(Retr(c.file, piece), c.text) << c.file.toStdString() << " piece " << piece;
    }
}

TEST_F(MessageFileTest, RetrTextMatchesWholeTrimForAnyPieceBoundary)
{
    // Files made of the characters that matter to the trim, cut into pieces of every small size.
    std::mt19937 random(1939);
    const char alphabet[] = {'a', '.', ' ', '\r', '\n', '\t', '.', 'b'};
    for (int round = 0; round < 400; ++round) {
        QByteArray file;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i)
            file.append(alphabet[random() % sizeof(alphabet)]);
        if (round % 10 == 0 && length > 0)
            file[static_cast<qsizetype>(random() % length)] = '\0';
        // The text may begin after an envelope: any start offset reads as the file from there.
        const qint64 start = round % 3 == 0 ? qint64(random() % (length + 1)) : 0;
        const QByteArray expected = ExpectedRetr(file.mid(start));
        for (qsizetype piece : {1, 2, 3, 4, 6}) {
            ASSERT_EQ(Retr(file, piece, start), expected)
                << QByteArray(file).replace('\0', "\\0").toStdString() << " piece " << piece
                << " start " << start;
        }
    }
}

TEST_F(MessageFileTest, ServedSizeCountsWhatRetrSendsAndClientTextIsItUnstuffed)
{
    // Stored messages whose ends hold white space and dots in any order: the size LIST and STAT
    // give is what RETR sends, the last CR LF included.
    std::mt19937 random(5321);
    const char alphabet[] = {'a', '.', ' ', '\r', '\n', '.', '\n'};
    for (int round = 0; round < 300; ++round) {
        QByteArray file = "x-sender: <s@x.test>\r\nx-receiver: <a@y.test>\r\n";
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i)
            file.append(alphabet[random() % sizeof(alphabet)]);
        OpenWith(file);
        SServedMessage served;
        ASSERT_TRUE(ReadServedMessage(fd, file.size(), &served));
        QByteArray sent;
        char piece[3];
        ASSERT_EQ(StreamServedText(fd, file.size(), served,
                                   [&sent](const char* d, qsizetype n) { sent.append(d, n); return true; },
                                   piece, sizeof(piece)),
                  TextResult::Done);
        EXPECT_EQ(ServedSize(fd, file.size(), served), sent.size() + 2) << file.toStdString();
        EXPECT_FALSE(sent.endsWith("\n.")) << file.toStdString();

        // What IMAP serves is what a POP3 client keeps of RETR: its dot-stuffing undone, with
        // the last line's CR LF; read in pieces of any size.
        QByteArray unstuffed;
        for (const QByteArray& line : sent.split('\n'))
            unstuffed += (line.startsWith('.') ? line.mid(1) : line) + '\n';
        unstuffed.chop(1);
        unstuffed += "\r\n";
        for (const qsizetype size : {qsizetype(1), qsizetype(2), qsizetype(5)}) {
            QByteArray client;
            QByteArray buffer(size, Qt::Uninitialized);
            ASSERT_EQ(StreamClientText(fd, file.size(), served,
                                       [&client](const char* d, qsizetype n) { client.append(d, n); return true; },
                                       buffer.data(), size),
                      TextResult::Done);
            EXPECT_EQ(client, unstuffed) << file.toStdString();
        }
        EXPECT_EQ(ClientTextSize(fd, file.size(), served), unstuffed.size()) << file.toStdString();
    }
}

TEST_F(MessageFileTest, RetrStopsWhenTheSinkFails)
{
    int calls = 0;
    char buffer[100];
    const TextResult result = StreamRetrText(
        OpenWith(QByteArray(1000, 'x')), 0, 1000, [&calls](const char*, qsizetype) { return ++calls < 2; },
        buffer, sizeof(buffer));
    EXPECT_EQ(result, TextResult::SinkFailed);
    EXPECT_EQ(calls, 2);
}

TEST_F(MessageFileTest, TopTakesHeaderThenBodyLines)
{
    const QByteArray message = "\r\n  \r\n  x-sender: <a@b>\r\nSubject: s\r\n\r\nb1\r\n b2\r\nb3\r\n";
    const QByteArray header = "x-sender: <a@b>\r\nSubject: s\r\n\r\n";
    const struct { QByteArray file; int lines; QByteArray text; } cases[] = {
        {message, 0, header},
        {message, 2, header + "b1\r\n b2\r\n"},
        {message, 10, header + "b1\r\n b2\r\nb3\r\n"},
        {message, -5, header},
        {"H: 1\nH2: 2\n\nbody\nmore\n", 1, "H: 1\r\nH2: 2\r\n\r\nbody\r\n"},   // LF line ends
        {"H: 1\r\n\r\nlast", 5, "H: 1\r\n\r\nlast\r\n"},                      // no final line end
        {QByteArray("H: 1\r\n\r\nb\0c\r\nd\r\n", 16), 5, "H: 1\r\n\r\nb\r\n"},
        {"H: a\rb\r\n \r\n\r\nbody", 0, "H: a\rb\r\n \r\n\r\n"},              // a blank line is not empty
        {"A\r\nB\r\n", 3, "A\r\nB\r\n"},                                       // no end of header
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        for (qsizetype piece : kPieceSizes)
            EXPECT_EQ(Top(c.file, c.lines, piece), c.text) << c.file.toStdString() << " piece " << piece;
    }
}

TEST(Pop3Numbers, ReadAsTheCLibraryDoesWithoutWrapping)
{
    const struct { const char* text; int value; } cases[] = {
        {"1", 1}, {"  2", 2}, {"\t7", 7}, {"+3", 3}, {"-1", -1}, {"12abc", 12}, {"abc", 0},
        {"", 0}, {"- 1", 0}, {"2147483647", INT_MAX}, {"4294967297", INT_MAX},
        {"99999999999999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;

    const QList<CPop3Message> three(3);
    const struct { const char* argument; int index; } indexes[] = {
        {"1", 0}, {"3", 2}, {" 2 ", 1}, {"0", -1}, {"4", -1}, {"-1", -1}, {"x", -1}, {"", -1},
        {"4294967297", -1}, {"-2147483648", -1},
    };
    for (const auto& c : indexes)
        EXPECT_EQ(MessageIndex(three, c.argument), c.index) << c.argument;
}

TEST(Pop3Mailbox, ListsFilesInArrivalOrder)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/bob");
    QDir().mkpath(folder + QStringLiteral("/sub.eml"));   // a folder is not a message
    const struct { const char* name; int size; qint64 seconds; } files[] = {
        {"C.eml", 3, 1000}, {"A.eml", 1, 3000}, {"B.eml", 2, 1000}, {"notes", 4, 500},
        {".hidden.txt", 5, 4000}, {"D.eml.copy", 6, 100},
    };
    for (const auto& f : files) {
        const QString path = folder + u'/' + QLatin1String(f.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(f.size, 'x'));
        file.close();
        const timespec times[2] = {{f.seconds, 0}, {f.seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    const QList<CPop3Message> list = ListMailboxMessages(folder);
    QStringList names;
    QByteArrayList ids;
    QList<qint64> sizes;
    for (const CPop3Message& m : list) {
        names.append(m.path.mid(folder.size() + 1));
        ids.append(m.uniqueId);
        sizes.append(m.size);
        EXPECT_FALSE(m.deleted);
    }
    EXPECT_EQ(names, QStringList({"notes", "B.eml", "C.eml", "A.eml", ".hidden.txt"}));
    EXPECT_EQ(ids, QByteArrayList({"notes", "B", "C", "A", ".hidden"}));
    // The sizes RETR gives: files without an envelope are served whole, with a line end.
    EXPECT_EQ(sizes, QList<qint64>({4 + 2, 2 + 2, 3 + 2, 1 + 2, 5 + 2}));

    EXPECT_TRUE(ListMailboxMessages(dir.path() + QStringLiteral("/nobody")).isEmpty());
    EXPECT_TRUE(ListMailboxMessages(QString()).isEmpty());
}
