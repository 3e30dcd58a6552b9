// The mailbox index: UIDs in arrival order and never given twice, reconciling with the folder,
// flags that survive a reopen, expunges that take the file, rebuilding an index that cannot be
// trusted, the notes of local delivery and POP3, and the change notifications.
#include "accounts/mailbox_events.h"
#include "accounts/mailbox_index.h"
#include "accounts/mailbox_lock.h"
#include "accounts/message_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QByteArray kStored = "x-sender: <sam@far.test>\r\nx-receiver: <al@here.test>\r\n"
                           "Subject: hi\r\n\r\nbody\r\n";
// What is served of kStored: the Return-Path line in place of the envelope.
const QByteArray kServed = "Return-Path: <sam@far.test>\r\nSubject: hi\r\n\r\nbody\r\n";

class MailboxIndexTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/alice");
    QStringList log;
    LogSink sink = [this](int, const QString& text) { log.append(text); };

    void SetUp() override { QDir().mkpath(folder); }

    // A message file whose modification time, `order` seconds into 2023, decides its arrival.
    void Place(const QString& name, int order, const QByteArray& content = kStored)
    {
        const QString path = folder + u'/' + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const timespec times[2] = {{1700000000 + order, 0}, {1700000000 + order, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }

    // "uid:name" for every message, by UID.
    static QStringList Rows(const CMailboxIndex& index)
    {
        QList<SIndexedMessage> messages;
        QString error;
        EXPECT_TRUE(index.Messages(&messages, &error)) << error.toStdString();
        QStringList rows;
        for (const SIndexedMessage& m : messages)
            rows.append(QStringLiteral("%1:%2").arg(m.uid).arg(m.fileName));
        return rows;
    }

    static SMailboxStatus Status(const CMailboxIndex& index)
    {
        SMailboxStatus status;
        QString error;
        EXPECT_TRUE(index.Status(&status, &error)) << error.toStdString();
        return status;
    }

    // Runs SQL on the index database from outside, as damage would.
    void Tamper(const char* sql)
    {
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.index/mailbox.db"));
        ASSERT_EQ(sqlite3_open(path.constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(MailboxIndexTest, NewFilesGetUidsInArrivalOrderAndUidsAreNeverGivenTwice)
{
    Place(QStringLiteral("b.eml"), 1);
    Place(QStringLiteral("a.eml"), 2);
    Place(QStringLiteral("c.eml"), 2, kStored + "..dot\r\n");   // same time as a.eml: the name decides
    CMailboxIndex index(sink);
    QString error;
    ASSERT_TRUE(index.Open(folder, &error)) << error.toStdString();
    EXPECT_EQ(Rows(index), QStringList({"1:b.eml", "2:a.eml", "3:c.eml"}));
    const SMailboxStatus first = Status(index);
    EXPECT_NE(first.uidValidity, 0u);
    EXPECT_EQ(first.uidNext, 4u);
    EXPECT_EQ(first.messages, 3);
    EXPECT_EQ(first.unseen, 3);

    QList<SIndexedMessage> messages;
    ASSERT_TRUE(index.Messages(&messages, &error));
    EXPECT_EQ(messages[0].size, kServed.size());
    EXPECT_EQ(messages[2].size, kServed.size() + 6);   // the client reads ".dot", unstuffed
    EXPECT_EQ(messages[0].internalDate, 1700000001);
    EXPECT_EQ(messages[0].flags, 0u);

    // The newest goes and another comes: it gets 4, not 3 again; the vanished ones are expunges.
    const qint64 before = first.highestModseq;
    QFile::remove(folder + QStringLiteral("/c.eml"));
    QFile::remove(folder + QStringLiteral("/b.eml"));
    ASSERT_TRUE(index.Reconcile(&error));
    Place(QStringLiteral("d.eml"), 3);
    ASSERT_TRUE(index.Reconcile(&error));
    EXPECT_EQ(Rows(index), QStringList({"2:a.eml", "4:d.eml"}));
    QList<SIndexedMessage> changed;
    QList<quint32> expunged;
    ASSERT_TRUE(index.ChangesSince(before, &changed, &expunged, &error));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].uid, 4u);
    EXPECT_EQ(expunged, QList<quint32>({1, 3}));

    // Another object, as after a restart, sees the same.
    CMailboxIndex again(sink);
    ASSERT_TRUE(again.Open(folder, &error));
    EXPECT_EQ(Rows(again), QStringList({"2:a.eml", "4:d.eml"}));
    EXPECT_EQ(Status(again).uidValidity, first.uidValidity);
    EXPECT_EQ(Status(again).uidNext, 5u);
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
}

TEST_F(MailboxIndexTest, FlagsAndKeywordsAreStoredAndSurviveAReopen)
{
    Place(QStringLiteral("1.eml"), 1);
    Place(QStringLiteral("2.eml"), 2);
    QString error;
    qint64 modseq = 0;
    {
        CMailboxIndex index(sink);
        ASSERT_TRUE(index.Open(folder, &error));
        struct Step
        {
            EFlagStore mode;
            quint32 flags;
            QList<QByteArray> keywords;
            quint32 wantFlags;             // of message 1 after the step
            QList<QByteArray> wantWords;
            int wantChanged;
        };
        const QList<Step> steps{
            {EFlagStore::Add, kFlagSeen | kFlagFlagged, {"$Label1"}, kFlagSeen | kFlagFlagged, {"$Label1"}, 2},
            // Already so: nothing changes, and the modseq stays.
            {EFlagStore::Add, kFlagSeen, {"$label1"}, kFlagSeen | kFlagFlagged, {"$Label1"}, 0},
            {EFlagStore::Remove, kFlagFlagged, {"$LABEL1"}, kFlagSeen, {}, 2},
            {EFlagStore::Replace, kFlagAnswered | kFlagDeleted, {"Work", "Later"}, kFlagAnswered | kFlagDeleted,
             {"Work", "Later"}, 2},
        };
        for (const Step& step : steps) {
            QList<SIndexedMessage> changed;
            ASSERT_TRUE(index.StoreFlags({2, 1, 99}, step.mode, step.flags, step.keywords, &changed, &error));
            ASSERT_EQ(changed.size(), step.wantChanged);
            const SMailboxStatus status = Status(index);
            if (step.wantChanged) {
                EXPECT_EQ(changed[0].uid, 1u);
                EXPECT_EQ(changed[0].flags, step.wantFlags);
                EXPECT_EQ(changed[0].keywords, step.wantWords);
                EXPECT_EQ(changed[0].modseq, status.highestModseq);
                EXPECT_GT(status.highestModseq, modseq);
            } else {
                EXPECT_EQ(status.highestModseq, modseq);
            }
            modseq = status.highestModseq;
        }
    }
    CMailboxIndex reopened(sink);
    ASSERT_TRUE(reopened.Open(folder, &error));
    QList<SIndexedMessage> messages;
    ASSERT_TRUE(reopened.Messages(&messages, &error));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].flags, kFlagAnswered | kFlagDeleted);
    EXPECT_EQ(messages[0].keywords, QList<QByteArray>({"Work", "Later"}));
    EXPECT_EQ(Status(reopened).highestModseq, modseq);
    EXPECT_EQ(Status(reopened).unseen, 2);
}

TEST_F(MailboxIndexTest, ExpungeRemovesFileAndRowAndPop3NoLongerListsIt)
{
    Place(QStringLiteral("1.eml"), 1);
    Place(QStringLiteral("2.eml"), 2);
    CMailboxIndex index(sink);
    QString error;
    ASSERT_TRUE(index.Open(folder, &error));
    QList<quint32> removed;
    ASSERT_TRUE(index.Expunge({1, 7}, &removed, &error));
    EXPECT_EQ(removed, QList<quint32>({1}));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/1.eml")));
    EXPECT_EQ(Rows(index), QStringList({"2:2.eml"}));
    const QList<SMessageFile> files = ListMessageFiles(folder);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].name, "2.eml");

    // A row whose file went behind the index's back (or a crash between the two): expunged too.
    QFile::remove(folder + QStringLiteral("/2.eml"));
    ASSERT_TRUE(index.Expunge({2}, &removed, &error));
    EXPECT_EQ(removed, QList<quint32>({2}));
    EXPECT_TRUE(Rows(index).isEmpty());
}

TEST_F(MailboxIndexTest, IndexThatCannotBeTrustedIsRebuiltWithANewUidValidity)
{
    struct Case
    {
        const char* what;
        const char* sql;        // run on the database; null: its file is replaced by `bytes`
        QByteArray bytes;
        bool removeDatabase;    // the database is gone, its UIDVALIDITY record stays
    };
    const QList<Case> cases{
        {"garbage file", nullptr, QByteArray(3000, 'x'), false},
        {"empty file", nullptr, QByteArray(), false},
        {"uid beyond uidnext", "UPDATE messages SET uid = 40 WHERE uid = 2", {}, false},
        {"expunged uid beyond uidnext", "INSERT INTO expunged VALUES (9, 1)", {}, false},
        {"name naming another folder", "UPDATE messages SET name = '../bob/1.eml' WHERE uid = 1", {}, false},
        {"missing uidvalidity", "DELETE FROM mailbox WHERE key = 'uidvalidity'", {}, false},
        {"flags out of range", "UPDATE messages SET flags = 64", {}, false},
        {"duplicate name",
         "DROP TABLE messages; CREATE TABLE messages(uid INTEGER PRIMARY KEY, name TEXT, flags INTEGER,"
         " keywords TEXT, internal_date INTEGER, size INTEGER, modseq INTEGER);"
         " INSERT INTO messages VALUES (1, 'a.eml', 0, '', 0, 1, 1), (2, 'a.eml', 0, '', 0, 1, 1)",
         {}, false},
        {"unknown schema version", "PRAGMA user_version = 7", {}, false},
        {"lost", nullptr, {}, true},
    };
    Place(QStringLiteral("a.eml"), 1);
    Place(QStringLiteral("b.eml"), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quint32 validity = 0;
        {
            CMailboxIndex index(sink);
            QString error;
            ASSERT_TRUE(index.Open(folder, &error)) << error.toStdString();
            QList<SIndexedMessage> changed;
            ASSERT_TRUE(index.StoreFlags({1}, EFlagStore::Add, kFlagSeen, {}, &changed, &error));
            validity = Status(index).uidValidity;
        }
        const QString db = folder + QStringLiteral("/.index/mailbox.db");
        if (c.removeDatabase) {
            ASSERT_TRUE(QFile::remove(db));
        } else if (c.sql) {
            Tamper(c.sql);
        } else {
            QFile::remove(db + QStringLiteral("-wal"));
            QFile::remove(db + QStringLiteral("-shm"));
            QFile file(db);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.bytes);
        }
        log.clear();
        CMailboxIndex index(sink);
        QString error;
        ASSERT_TRUE(index.Open(folder, &error)) << error.toStdString();
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].contains(QStringLiteral("rebuilt from the folder"))) << log[0].toStdString();
        EXPECT_GT(Status(index).uidValidity, validity);
        EXPECT_EQ(Rows(index), QStringList({"1:a.eml", "2:b.eml"}));
        EXPECT_EQ(Status(index).unseen, 2);   // nothing of the old index is taken over
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/a.eml")));
    }
}

TEST_F(MailboxIndexTest, NotesOfDeliveryAndPop3KeepTheIndexAndAnnounceTheChange)
{
    // Without an index nothing is made: a POP3-only mailbox stays as it was.
    Place(QStringLiteral("1.eml"), 1);
    EXPECT_TRUE(CMailboxIndex::NoteArrivals(folder, {QStringLiteral("1.eml")}, sink));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.index")));

    CMailboxIndex index(sink);
    QString error;
    ASSERT_TRUE(index.Open(folder, &error));
    const qint64 opened = Status(index).highestModseq;

    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    QObject receiver;
    QList<SMailboxChange> seen;
    CMailboxSubscription subscription(folder + QStringLiteral("/./"), &receiver,
                                      [&seen](const SMailboxChange& change) { seen.append(change); });

    // Delivery: a file placed by hand before it comes after it (arrival as the index learns it).
    Place(QStringLiteral("3.eml"), 3);
    Place(QStringLiteral("2.eml"), 2);
    EXPECT_TRUE(CMailboxIndex::NoteArrivals(folder, {QStringLiteral("3.eml")}, sink));
    EXPECT_TRUE(CMailboxIndex::NoteArrivals(folder, {QStringLiteral("3.eml")}, sink));   // known: nothing
    ASSERT_TRUE(index.Reconcile(&error));
    EXPECT_EQ(Rows(index), QStringList({"1:1.eml", "2:3.eml", "3:2.eml"}));

    // POP3 deleted a file and notes it; a name the index does not know is skipped.
    QFile::remove(folder + QStringLiteral("/3.eml"));
    EXPECT_TRUE(CMailboxIndex::NoteRemovals(folder, {QStringLiteral("3.eml"), QStringLiteral("x.eml")}, sink));
    EXPECT_EQ(Rows(index), QStringList({"1:1.eml", "3:2.eml"}));

    // The calls come on the receiver's thread, through its event loop; the session then asks
    // what changed after what it knew.
    EXPECT_TRUE(seen.isEmpty());
    for (int i = 0; i < 100 && seen.size() < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].kinds, quint32(SMailboxChange::kArrived));
    EXPECT_EQ(seen[1].kinds, quint32(SMailboxChange::kArrived));
    EXPECT_EQ(seen[2].kinds, quint32(SMailboxChange::kExpunged));
    EXPECT_EQ(seen[2].folder, CMailboxEvents::Key(folder));
    QList<SIndexedMessage> changed;
    QList<quint32> expunged;
    ASSERT_TRUE(index.ChangesSince(opened, &changed, &expunged, &error));
    EXPECT_EQ(changed.size(), 1);   // 2.eml; 3.eml came and went
    EXPECT_EQ(expunged, QList<quint32>({2}));

    // A call queued before a subscription ends is dropped with it.
    QList<SMailboxChange> late;
    {
        CMailboxSubscription other(folder, &receiver, [&late](const SMailboxChange& c) { late.append(c); });
        CMailboxEvents::Notify({folder, SMailboxChange::kFlags, 0, nullptr});
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(late.isEmpty());
    EXPECT_EQ(seen.size(), 4);
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
}

TEST_F(MailboxIndexTest, KillDuringChangesLosesNothingThatWasAnswered)
{
    // A child process changes the index as fast as it can and reports each change once the call
    // returned (the moment a session answers OK); it is killed after a number of reports, in
    // the middle of whatever it does next. Every reported change must be there afterwards.
    constexpr int kMessages = 40;
    for (int i = 0; i < kMessages; ++i)
        Place(QStringLiteral("m%1.eml").arg(i, 2, 10, QLatin1Char('0')), i);
    QString error;
    {
        CMailboxIndex index(sink);
        ASSERT_TRUE(index.Open(folder, &error)) << error.toStdString();
    }
    for (const int killAfter : {3, 11, 17}) {
        SCOPED_TRACE(killAfter);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            CMailboxIndex index({});
            QString childError;
            if (!index.Open(folder, &childError))
                ::_exit(2);
            // Step i: keyword "k<i>" on the first message, then the expunge of one message.
            for (int i = 0; i < 1000; ++i) {
                QList<SIndexedMessage> changed;
                QList<quint32> removed;
                QList<SIndexedMessage> all;
                if (!index.StoreFlags({1}, EFlagStore::Add, 0, {"k" + QByteArray::number(i)}, &changed, &childError)
                    || !index.Messages(&all, &childError) || all.size() < 2
                    || !index.Expunge({all.last().uid}, &removed, &childError))
                    ::_exit(3);
                const QByteArray report = QByteArray::number(i) + ' ' + QByteArray::number(all.last().uid) + '\n';
                if (::write(pipeFds[1], report.constData(), size_t(report.size())) != report.size())
                    ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        QList<int> steps;
        QList<quint32> expunged;
        QByteArray buffer;
        char piece[256];
        while (steps.size() < killAfter) {
            const ssize_t got = ::read(pipeFds[0], piece, sizeof piece);
            if (got <= 0)
                break;
            buffer.append(piece, got);
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const QList<QByteArray> words = buffer.left(end).split(' ');
                buffer.remove(0, end + 1);
                steps.append(words[0].toInt());
                expunged.append(words[1].toUInt());
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeFds[0]);
        ASSERT_GE(steps.size(), killAfter);

        CMailboxIndex index(sink);
        ASSERT_TRUE(index.Open(folder, &error)) << error.toStdString();
        QList<SIndexedMessage> messages;
        ASSERT_TRUE(index.Messages(&messages, &error));
        ASSERT_FALSE(messages.isEmpty());
        for (const int step : std::as_const(steps))
            EXPECT_TRUE(messages[0].keywords.contains("k" + QByteArray::number(step))) << step;
        for (const SIndexedMessage& m : std::as_const(messages)) {
            EXPECT_FALSE(expunged.contains(m.uid)) << m.uid;
            EXPECT_TRUE(QFile::exists(index.MessagePath(m.fileName))) << m.fileName.toStdString();
        }
        // Every file left has its row: a message that was not expunged is not lost either.
        EXPECT_EQ(ListMessageFiles(folder).size(), messages.size());
        // The kept keywords are cleared for the next round.
        QList<SIndexedMessage> changed;
        ASSERT_TRUE(index.StoreFlags({1}, EFlagStore::Replace, 0, {}, &changed, &error));
    }
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
}

} // namespace
