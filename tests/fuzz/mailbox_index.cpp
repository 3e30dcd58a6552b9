// The mailbox index reader on a damaged database: either any bytes as the database file, or a
// real index changed by a series of statements with made-up values (the damage a bug, a disk or
// a hand with a database tool could do). Whatever it finds, opening gives an index that agrees
// with the folder: one row per message file, UIDs ascending below UIDNEXT, a valid UIDVALIDITY,
// at most one warning line; and expunging every UID removes exactly the mailbox's files, never a
// file outside it.
#include "fuzz_support.h"

#include "accounts/mailbox_index.h"
#include "accounts/message_files.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <sqlite3.h>

namespace {

const QStringList kFiles{QStringLiteral("m0.eml"), QStringLiteral("m1.eml"), QStringLiteral("m2")};
const QByteArray kMessage = "x-sender: <a@b.test>\r\nx-receiver: <c@d.test>\r\nSubject: s\r\n\r\nbody\r\n";

// The statements the damage is made of; each "?" gets a made-up value.
const char* const kStatements[] = {
    "UPDATE messages SET uid = ? WHERE uid = ?",
    "UPDATE messages SET name = ? WHERE uid = ?",
    "UPDATE messages SET flags = ? WHERE uid = ?",
    "UPDATE messages SET keywords = ? WHERE uid = ?",
    "UPDATE messages SET internal_date = ? WHERE uid = ?",
    "UPDATE messages SET size = ? WHERE uid = ?",
    "UPDATE messages SET modseq = ? WHERE uid = ?",
    "UPDATE mailbox SET value = ? WHERE key = ?",
    "INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?, ?)",
    "INSERT INTO expunged VALUES (?, ?)",
    "DELETE FROM messages WHERE uid = ?",
    "DELETE FROM mailbox WHERE key = ?",
    "PRAGMA user_version = 2",
    "DROP TABLE expunged",
};

void BindValue(sqlite3_stmt* statement, int index, FuzzedDataProvider& data)
{
    switch (data.ConsumeIntegralInRange(0, 5)) {
    case 0:
        sqlite3_bind_int64(statement, index, data.ConsumeIntegralInRange<sqlite3_int64>(-2, 6));
        break;
    case 1:
        sqlite3_bind_int64(statement, index, data.ConsumeIntegral<sqlite3_int64>());
        break;
    case 2: {
        static const char* const kNames[] = {"m0.eml", "m1.eml", "m2", "../bob/keep.eml", "uidvalidity",
                                             "uidnext", "modseq", ".index", "", "x.eml"};
        sqlite3_bind_text(statement, index, kNames[data.ConsumeIntegralInRange<size_t>(0, 9)], -1,
                          SQLITE_STATIC);
        break;
    }
    case 3: {
        const std::string text = data.ConsumeRandomLengthString(40);
        sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case 4:
        sqlite3_bind_double(statement, index, data.ConsumeFloatingPoint<double>());
        break;
    default:
        sqlite3_bind_null(statement, index);
        break;
    }
}

void Damage(const QString& database, FuzzedDataProvider& data)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(database).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    for (int step = 0; step < 12 && data.remaining_bytes() > 0; ++step) {
        const char* sql = kStatements[data.ConsumeIntegralInRange<size_t>(0, std::size(kStatements) - 1)];
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i)
                BindValue(statement, i, data);
            sqlite3_step(statement);   // a statement the schema refuses is damage not done
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

// Opens the index and checks it against the folder; then expunges everything.
void CheckIndex(const QString& mailbox, const QString& outside)
{
    QStringList log;
    CMailboxIndex index([&log](int, const QString& text) { log.append(text); });
    QString error;
    FUZZ_CHECK(index.Open(mailbox, &error), error);
    FUZZ_CHECK(log.size() <= 1, log.join(u'\n'));
    SMailboxStatus status;
    FUZZ_CHECK(index.Status(&status, &error), error);
    FUZZ_CHECK(status.uidValidity != 0, QString());
    QList<SIndexedMessage> messages;
    FUZZ_CHECK(index.Messages(&messages, &error), error);
    QSet<QString> names;
    quint32 last = 0;
    QList<quint32> uids;
    for (const SIndexedMessage& m : std::as_const(messages)) {
        FUZZ_CHECK(m.uid > last && m.uid < status.uidNext,
                   QStringLiteral("uid %1 after %2, uidnext %3").arg(m.uid).arg(last).arg(status.uidNext));
        FUZZ_CHECK((m.flags & ~kAllMessageFlags) == 0, m.fileName);
        FUZZ_CHECK(m.modseq <= status.highestModseq, m.fileName);
        last = m.uid;
        names.insert(m.fileName);
        uids.append(m.uid);
    }
    FUZZ_CHECK(names == QSet<QString>(kFiles.begin(), kFiles.end()) && messages.size() == kFiles.size(),
               QStringList(names.begin(), names.end()).join(u' '));
    FUZZ_CHECK(status.messages == messages.size(), QString::number(status.messages));

    QList<quint32> removed;
    FUZZ_CHECK(index.Expunge(uids, &removed, &error), error);
    FUZZ_CHECK(removed == uids, QString::number(removed.size()));
    FUZZ_CHECK(ListMessageFiles(mailbox).isEmpty(), mailbox);
    FUZZ_CHECK(QFile::exists(outside), outside);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    CFuzzFolder folder;
    const QString mailbox = folder.File(QStringLiteral("alice"));
    const QString outside = folder.File(QStringLiteral("bob/keep.eml"));
    QDir().mkpath(mailbox);
    QDir().mkpath(folder.File(QStringLiteral("bob")));
    WriteFuzzFile(outside, kMessage);
    for (const QString& name : kFiles)
        WriteFuzzFile(mailbox + u'/' + name, kMessage);

    FuzzedDataProvider data(bytes, size);
    const QString database = mailbox + QStringLiteral("/.index/mailbox.db");
    if (data.ConsumeBool()) {
        // Any bytes as the database file.
        QDir().mkpath(mailbox + QStringLiteral("/.index"));
        WriteFuzzFile(database, TakeBytes(data));
    } else {
        {
            CMailboxIndex index({});
            QString error;
            FUZZ_CHECK(index.Open(mailbox, &error), error);
        }
        Damage(database, data);
    }
    CheckIndex(mailbox, outside);
    return 0;
}
