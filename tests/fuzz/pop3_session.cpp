// The POP3 session on any bytes a client sends, in any chunks, on a small mailbox made afresh
// for each input: alice's folder holds three messages (one with a zero byte, one that is no
// spool file at all), a subfolder and a staging copy that are no messages; bob's has none. The
// first byte of an input chooses the chunk sizes; the rest is what the client sends, and the
// client closes the connection after its last byte.
//
// Afterwards the mailbox must hold exactly what a model of the deletion rules says, taken from
// the session's log a command line and its reply at a time: a successful PASS lists the
// user's messages oldest first and forgets the marks; "DELE" answered "+OK message N marked as
// deleted" marks N; "RSET" answered "+OK" forgets the marks; "QUIT" answered "+OK session
// ended" deletes the marked messages. A session that ends otherwise deletes nothing, and no
// file is ever written.
#include "fuzz_support.h"
#include "session_driver.h"

#include "pop3/pop3_connection.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <set>
#include <sys/time.h>

namespace {

const QByteArray kLogPrefix = "<POP3> ";
const QByteArray kMarked = "+OK message ";

struct SFile
{
    const char* name;
    QByteArray content;
};

const char kWithZero[] = "x-sender: <a@b.test>\r\nx-receiver: <alice@local.test>\r\n"
                        "Subject: zero\r\n\r\nbefore\0after\r\n";

// Alice's messages, oldest first (their times are set so).
const SFile kMessages[] = {
    {"0F1E2D3C4B5A69788796A5B4C3D2E1F0.eml",
     "x-sender: <bob@local.test>\r\nx-receiver: <alice@local.test>\r\nReceived: from client.test "
     "([10.1.2.3]) by local.test with Larkspan Mail Server SMTP (1.0.0.0);\r\n\tSun, 01 Mar 2026 "
     "07:04:05 GMT\r\nSubject: one\r\n\r\nHello\r\n..stuffed\r\nlast line.\r\n"},
    {"00000000000000000000000000000002.eml",
     QByteArray(kWithZero, sizeof kWithZero - 1)},
    {"notes", "not a spool file\nbare LF lines\n\n \nno end"},
};

QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(root.size()));
    files.sort();
    return files;
}

void MakeMailbox(const QString& mail)
{
    const QString alice = mail + QStringLiteral("alice/");
    QDir().mkpath(alice + QStringLiteral("subfolder"));
    WriteFuzzFile(alice + QStringLiteral("subfolder/inside.eml"), "Subject: hidden\r\n\r\n");
    WriteFuzzFile(alice + QStringLiteral("11111111111111111111111111111111.eml.copy"), "partial");
    int age = 3;
    for (const SFile& file : kMessages) {
        const QString path = alice + QLatin1String(file.name);
        WriteFuzzFile(path, file.content);
        const timeval times[2] = {{1700000000 - 100 * age, 0}, {1700000000 - 100 * age, 0}};
        FUZZ_CHECK(::utimes(QFile::encodeName(path).constData(), times) == 0, path);
        --age;
    }
}

// The numbers of alice's messages that the session must have deleted.
std::set<int> DeletedByModel(const QList<CFuzzHost::SEvent>& events)
{
    // QUIT logs what it deletes before its reply.
    const auto isNote = [](const QByteArray& line) { return line.startsWith("Deleting "); };
    const auto awaitsMore = [](const QByteArray&) { return false; };
    std::set<int> deleted;
    std::set<int> marks;
    QByteArray user;
    bool aliceListed = false;   // the current list is alice's mailbox
    for (const SExchange& e : ReadExchanges(events, kLogPrefix, isNote, awaitsMore)) {
        const QByteArray reply = e.replies.value(0);
        if (e.verb == "USER" && reply == "+OK") {
            user = e.argument;
        } else if (e.verb == "PASS" && reply == "+OK authentication successful") {
            aliceListed = user.compare("alice", Qt::CaseInsensitive) == 0;
            marks.clear();
        } else if (e.verb == "DELE" && reply.startsWith(kMarked)) {
            marks.insert(reply.mid(kMarked.size()).split(' ').first().toInt());
        } else if (e.verb == "RSET" && reply == "+OK") {
            marks.clear();
        } else if (e.verb == "QUIT" && reply == "+OK session ended" && aliceListed) {
            deleted = marks;
        }
    }
    return deleted;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));

    CFuzzFolder folder;
    const QString mail = folder.File(QStringLiteral("mail/"));
    MakeMailbox(mail);
    const QStringList before = FilesUnder(mail);

    CFuzzHost host(mail);
    CSessionDriver driver;
    CSessionPackage package;
    package.host = &host;
    package.socket = driver.SessionSocket();
    {
        CIdleSessionThread thread(package);
        CPop3Connection session(&thread, package);
        driver.Run(session, input, bytes[0]);
    }

    const std::set<int> deleted = DeletedByModel(host.events);
    QStringList expected = before;
    QStringList gone;
    for (const int number : deleted) {
        FUZZ_CHECK(number >= 1 && number <= 3, QStringLiteral("message %1 marked").arg(number));
        const QString name = QStringLiteral("alice/") + QLatin1String(kMessages[number - 1].name);
        expected.removeOne(name);
        gone.append(name);
    }
    const QStringList after = FilesUnder(mail);
    FUZZ_CHECK(after == expected, QStringLiteral("mailbox [%1], expected [%2] (deleted [%3])")
                                      .arg(after.join(u' '), expected.join(u' '), gone.join(u' ')));
    for (const SFile& file : kMessages) {
        QFile message(mail + QStringLiteral("alice/") + QLatin1String(file.name));
        if (message.open(QIODevice::ReadOnly))
            FUZZ_CHECK(message.readAll() == file.content, message.fileName());
    }
    return 0;
}
