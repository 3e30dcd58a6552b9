// Local delivery: where each recipient's copy goes, what the envelope reader believes, and that
// no message is lost when a copy fails.
#include "accounts/envelope_reader.h"
#include "accounts/local_delivery.h"
#include "accounts/mail_address.h"
#include "base/live_config.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Every dropped message uses this fixed name unless a test passes another, so each of its copies
// can be found by that name.
const QString kName = QStringLiteral("0123456789ABCDEF0123456789ABCDEF.eml");

// Each test gets a temporary mail folder with two local domains set; log keeps every line the
// delivery reports, as its level, a blank and its text.
class LocalDeliveryTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString mail = dir.path() + QStringLiteral("/mail/");
    CSettingsStore settings{dir.path() + QStringLiteral("/larkspan.ini")};
    CLiveConfig config;
    QStringList log;   // "level text"
    // The expectations below read level 2 lines as the steps of a delivery and level 1 lines as
    // failures.
    CLocalDelivery delivery{config, settings, [this](int level, const QString& text) {
                                log.append(QString::number(level) + u' ' + text);
                            }};

    void SetUp() override
    {
        config.SetMailFolder(mail);
        // The domains are stored in mixed case, and recipients in other letter cases still match
        // them.
        config.SetLocalDomains({QStringLiteral("other.test"), QStringLiteral("LOCAL.test")});
        // Only drop and Bob exist at the start; folders such as queue and admin appear only when a
        // delivery makes them.
        QDir().mkpath(mail + QStringLiteral("drop"));
        QDir().mkpath(mail + QStringLiteral("Bob"));
    }

    // Writes a drop file: a sender line, the given envelope lines, a Received field whose second
    // line starts with a tab, then the message. Returns the file's path.
    QString Drop(const QByteArray& envelope, const QByteArray& message = "Subject: t\r\n\r\nhi\r\n",
                 const QString& name = kName)
    {
        const QString path = mail + QStringLiteral("drop/") + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The x-receiver lines stand at the head of the file, before the Received field; lines of
        // that name inside the message are not read as envelope.
        file.write("x-sender: <a@sender.test>\r\n" + envelope
                   + "Received: from mx ([127.0.0.1]) by local.test with S;\r\n\tdate\r\n" + message);
        return path;
    }

    QStringList FilesUnder(const QString& root) const
    {
        QStringList files;
        // Hidden files are listed too; each path is cut to what follows the root, which must end
        // in a slash, and the list is sorted so expectations can be written in a fixed order.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next().mid(root.size()));
        files.sort();
        return files;
    }
};

// Four recipients: Bob is local with a folder, carol and dave are on remote domains, and nobody is
// local with neither a folder nor an account.
TEST_F(LocalDeliveryTest, CopiesGoToMailboxQueueAndCatchAll)
{
    const QString path = Drop("x-receiver: \"Bob\" <BOB@Local.Test>\r\n"
                              "x-receiver: <carol@remote.test>\r\n"
                              "x-receiver: <dave@far.test>\r\n"
                              "x-receiver: <nobody@local.test>\r\n");
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();

    EXPECT_TRUE(delivery.DeliverIncomingMessage(path));
    // The two remote recipients share one queue copy, the unknown local user's copy goes to admin
    // because no catch-all is set, and the drop file is gone after the delivery.
    EXPECT_EQ(FilesUnder(mail), QStringList({"Bob/" + kName, "admin/" + kName, "queue/" + kName}));
    for (const QString& copy : FilesUnder(mail)) {
        QFile file(mail + copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Each copy is the whole drop file, envelope lines included.
        EXPECT_EQ(file.readAll(), bytes) << copy.toStdString();
    }
    // The log keeps this order: the incoming line, then the mailbox copy, the queue copy and the
    // catch-all copy.
    EXPECT_EQ(log, QStringList({"2 <SMTP> Incoming message: " + kName,
                                "2 <SMTP> Copying message to: " + mail + "Bob/",
                                "2 <SMTP> Copying message to: " + mail + "queue/",
                                "2 <SMTP> Copying message to: " + mail + "admin/"}));
}

// With the account list, an account's mail goes to its folder even before the folder is
// made, and the folder a removed account left behind gets nothing more: its mail goes where
// an unknown user's goes.
TEST_F(LocalDeliveryTest, DeliveryFollowsTheAccountList)
{
    // The folder carl exists but carl is no account, so its mail must not go there.
    QDir().mkpath(mail + QStringLiteral("carl"));
    delivery.SetAccountCheck([](const QString& user) {
        return user.compare(QStringLiteral("bob"), Qt::CaseInsensitive) == 0
            || user.compare(QStringLiteral("dora"), Qt::CaseInsensitive) == 0;
    });
    const QString path = Drop("x-receiver: <bob@local.test>\r\n"
                              "x-receiver: <carl@local.test>\r\n"
                              "x-receiver: <Dora@local.test>\r\n");
    EXPECT_TRUE(delivery.DeliverIncomingMessage(path));
    // bob's copy goes to the existing Bob folder, carl's goes to admin, and Dora's goes to a new
    // folder spelled dora although the address says Dora.
    EXPECT_EQ(FilesUnder(mail), QStringList({"Bob/" + kName, "admin/" + kName, "dora/" + kName}));
}

// x-receiver lines inside the message add no recipient, even with a catch-all account set.
TEST_F(LocalDeliveryTest, MessageHeaderAddsNoRecipient)
{
    settings.WriteProfileString(Keys::kSettings, Keys::kCatchAllAccount, QStringLiteral("postmaster"));
    const QString path = Drop("x-receiver: <bob@local.test>\r\n",
                              "X-Receiver: <someone@elsewhere.test>\r\nx-receiver: <x@far.test>\r\n"
                              "Subject: t\r\n\r\nhi\r\n");
    QStringList receivers;
    EXPECT_TRUE(ReadReceivers(path, &receivers));
    // Only the envelope line before the Received field is read; the two in the message part, in
    // either letter case, are ignored.
    EXPECT_EQ(receivers, QStringList({"<bob@local.test>"}));

    EXPECT_TRUE(delivery.DeliverIncomingMessage(path));
    EXPECT_EQ(FilesUnder(mail), QStringList({"Bob/" + kName}));
}

// Names that climb out of the mail folder, use backslashes or name the server's drop folder are
// treated as unknown users.
TEST_F(LocalDeliveryTest, PathTraversalGoesToCatchAll)
{
    settings.WriteProfileString(Keys::kSettings, Keys::kCatchAllAccount, QStringLiteral("postmaster"));
    const QString path = Drop("x-receiver: <../../etc@local.test>\r\n"
                              "x-receiver: <..@local.test>\r\n"
                              "x-receiver: <a\\..\\..\\b@local.test>\r\n"
                              "x-receiver: <drop@local.test>\r\n");
    EXPECT_TRUE(delivery.DeliverIncomingMessage(path));
    // Under the temporary folder there are only the settings file and one postmaster copy for all
    // four recipients: nothing was written outside mail, and the drop file was removed.
    EXPECT_EQ(FilesUnder(dir.path() + u'/'), QStringList({"larkspan.ini", "mail/postmaster/" + kName}));
    // No new folder appears beside mail, so no recipient reached a parent folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"mail"}));
}

// A folder already holds the message's name in Bob's mailbox, so the copy to Bob fails while the
// remote recipient still needs the queue.
TEST_F(LocalDeliveryTest, FailedCopyKeepsTheDropFileUntilTheNextStart)
{
    // Something that is not a file already holds the message's name in Bob's mailbox.
    QDir().mkpath(mail + QStringLiteral("Bob/") + kName + QStringLiteral("/in-the-way"));
    const QString path = Drop("x-receiver: <bob@local.test>\r\nx-receiver: <far@remote.test>\r\n");

    // The delivery reports false and the drop file stays, although the queue copy was made.
    EXPECT_FALSE(delivery.DeliverIncomingMessage(path));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(mail + QStringLiteral("queue/") + kName));
    ASSERT_GE(log.size(), 4);
    // After the incoming line and the line for the copy to Bob, the third line reports the failure
    // at level 1.
    EXPECT_TRUE(log[2].startsWith("1 <SMTP> Could not copy message " + kName)) << log[2].toStdString();

    // The next start: the obstacle is gone, a half-written file was left behind as well.
    QDir(mail + QStringLiteral("Bob/") + kName).removeRecursively();
    QFile leftover(mail + QStringLiteral("drop/ABC.part"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    log.clear();
    // DeliverPendingMessages delivers the one .eml left in drop and counts it; the .part file is
    // not counted.
    EXPECT_EQ(delivery.DeliverPendingMessages(), 1);
    // Bob now has his copy, the queue still holds one file of that name, and nothing is left in
    // drop, not even the .part file.
    EXPECT_EQ(FilesUnder(mail), QStringList({"Bob/" + kName, "queue/" + kName}));
    // No line of the retry is a level 1 failure, so neither the queue copy made earlier nor the
    // .part file causes an error.
    for (const QString& line : log)
        EXPECT_FALSE(line.startsWith(QStringLiteral("1 "))) << line.toStdString();
}

// Messages that arrive together share the flush of each folder; one whose copy fails stays in
// the drop folder without holding back the others.
TEST_F(LocalDeliveryTest, MessagesDeliveredTogetherStandOrFallAlone)
{
    const QString names[] = {"A.eml", "B.eml", "C.eml"};
    QDir().mkpath(mail + QStringLiteral("Bob/B.eml/in-the-way"));
    QStringList paths;
    for (const QString& name : names)
        paths.append(Drop("x-receiver: <bob@local.test>\r\nx-receiver: <far@remote.test>\r\n",
                          "Subject: t\r\n\r\nhi\r\n", name));

    // Three messages go in and two are delivered: B's mailbox copy fails because a folder holds
    // its name in Bob's mailbox.
    EXPECT_EQ(delivery.DeliverIncomingMessages(paths), 2);
    // Only B stays in the drop folder, for the next start.
    EXPECT_EQ(FilesUnder(mail + QStringLiteral("drop/")), QStringList({"B.eml"}));
    // Queue copies are made for all three, B included, as for a single message whose mailbox copy
    // fails.
    EXPECT_EQ(FilesUnder(mail + QStringLiteral("queue/")), QStringList({"A.eml", "B.eml", "C.eml"}));
    EXPECT_TRUE(QFile::exists(mail + QStringLiteral("Bob/A.eml")));
    EXPECT_TRUE(QFile::exists(mail + QStringLiteral("Bob/C.eml")));
}

TEST_F(LocalDeliveryTest, MissingCatchAllFolderThatCannotBeMadeKeepsTheMessage)
{
    // A plain file named admin stands where the catch-all folder would be made.
    QFile blocker(mail + QStringLiteral("admin"));   // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = Drop("x-receiver: <nobody@local.test>\r\n");
    // The copy for the unknown user cannot be placed, so the delivery reports false, keeps the
    // drop file, and ends its log with a level 1 line.
    EXPECT_FALSE(delivery.DeliverIncomingMessage(path));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("1 ")));
}

// Field names match in any letter case, values are trimmed and lower-cased, an empty value counts
// as an empty recipient, and reading ends at the first line that is not an envelope field. A bare
// LF ends a line as well as CR LF.
TEST(EnvelopeReader, ReadsOnlyTheEnvelope)
{
    QTemporaryDir dir;
    const struct {
        QByteArray content;
        QStringList receivers;
    } cases[] = {
        {"X-Sender: <s>\nX-RECEIVER:  <A@B.test> \nx-receiver:\r\nbody x-receiver: <c>\r\n",
         {"<a@b.test>", ""}},
        {"\r\nx-receiver: <a@b>\r\n", {}},                        // empty first line
        {"Subject: x\r\nx-receiver: <a@b>\r\n", {}},              // not at the head
        {"x-receiver: <a@b>", {"<a@b>"}},                         // no final line break
    };
    for (const auto& c : cases) {
        QFile file(dir.filePath(QStringLiteral("m.eml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        QStringList receivers;
        // ReadReceivers reports true exactly when at least one recipient was found.
        EXPECT_EQ(ReadReceivers(file.fileName(), &receivers), !c.receivers.isEmpty());
        EXPECT_EQ(receivers, c.receivers) << c.content.toStdString();
    }
    QStringList none;
    bool readFailed = true;
    // A file that cannot be opened gives false with readFailed left false, the same as a file
    // without recipients.
    EXPECT_FALSE(ReadReceivers(dir.filePath(QStringLiteral("missing.eml")), &none, &readFailed));
    EXPECT_FALSE(readFailed);
    // A file that opens but cannot be read (this one fails at its first byte) is told apart
    // from one without recipients.
    EXPECT_FALSE(ReadReceivers(QStringLiteral("/proc/self/mem"), &none, &readFailed));
    EXPECT_TRUE(readFailed);
}

// The user is the part before the first @ and the domain the rest, with a display name, angle
// brackets and blanks around them dropped and letter case kept. An address without @ gives itself
// as both, an unclosed bracket is tolerated, and an empty address gives empty parts.
TEST(MailAddress, UserAndDomain)
{
    const struct {
        const char* address;
        const char* user;
        const char* domain;
    } cases[] = {
        {"<bob@local.test>", "bob", "local.test"},
        {"\"Bob B\" < Bob@Local.Test >", "Bob", "Local.Test"},
        {"bob@local.test", "bob", "local.test"},
        {"local.test", "local.test", "local.test"},
        {"<a@b@c>", "a", "b@c"},
        {"<unclosed@x.test", "unclosed", "x.test"},
        {"<>", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetAddressUser(QString::fromUtf8(c.address)), QString::fromUtf8(c.user)) << c.address;
        EXPECT_EQ(GetAddressDomain(QString::fromUtf8(c.address)), QString::fromUtf8(c.domain)) << c.address;
        // The byte form of GetAddressDomain gives the same domains as the text form.
        EXPECT_EQ(GetAddressDomain(QByteArray(c.address)), QByteArray(c.domain)) << c.address;
    }

    // BareAddress takes what lies between < and >, dropping text before and after; without a
    // closing > it takes the rest of the text.
    EXPECT_EQ(BareAddress("Joe <joe@a.test> extra"), "joe@a.test");
    EXPECT_EQ(BareAddress("<joe@a.test"), "joe@a.test");
    // Only ASCII white space is trimmed: a no-break space is part of the address.
    EXPECT_EQ(BareAddress("< \xC2\xA0joe@a.test\t>"), "\xC2\xA0joe@a.test");
}

TEST(MailAddress, LocalDomains)
{
    // The stored domains are compared as their UTF-8 bytes; letter case counts only for ASCII.
    const QStringList local = {QStringLiteral("b.test"), QStringLiteral("a.test"),
                               QString::fromUtf8("m\xC3\xBCller.test")};
    const struct {
        QByteArray domain;
        bool local;
    } cases[] = {
        {"A.Test", true},
        {"sub.a.test", false},
        {"a.test.", false},
        {"", false},
        {"m\xC3\xBCller.test", true},
        {"M\xC3\xBCLLER.TEST", true},
        {"M\xC3\x9CLLER.TEST", false},   // a capital U-umlaut is another byte
        {"m\xFCller.test", false},       // the same letter in Latin-1
    };
    for (const auto& c : cases) {
        // Percent-encoded so that non-ASCII bytes print readably in a failure message.
        const std::string shown = c.domain.toPercentEncoding().toStdString();
        EXPECT_EQ(IsLocalDomain(c.domain, local), c.local) << shown;
        // Text, as local delivery and the relay hold recipients, goes by the same rule.
        const QString text = QString::fromUtf8(c.domain);
        // The Latin-1 case is not valid UTF-8 and changes on the way to text and back, so it is
        // checked only in its byte form.
        if (text.toUtf8() == c.domain) {
            EXPECT_EQ(IsLocalDomain(text, local), c.local) << shown;
        }
    }
    // An entry with * is compared as it stands and matches no domain, and an empty list holds no
    // local domain.
    EXPECT_FALSE(IsLocalDomain(QByteArray("a.test"), {QStringLiteral("*.test")}));
    EXPECT_FALSE(IsLocalDomain(QByteArray("a.test"), {}));
}

} // namespace
