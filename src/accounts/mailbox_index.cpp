/*
 * Opens, judges, makes again and reads the SQLite index of one mailbox folder. Open runs
 * OpenDatabase under the mailbox lock: Connect sorts the database into Usable, Fresh, Broken or
 * Failed, and Remake and Create turn Fresh or Broken into a new, empty index. Reconcile then fills
 * it from the folder, and HoldsTheFolder confirms that rows and files agree. Status, ChangesSince
 * and Check read inside a read transaction, so their values come from one committed snapshot.
 * ReadStatus also refreshes m_uidNext, the uncapped UIDNEXT that Check and the writers rely on,
 * and the last UIDVALIDITY is kept in a file beside the database.
 */
#include "accounts/mailbox_index.h"

#include "accounts/durable_file.h"
#include "accounts/mailbox_events.h"
#include "accounts/mailbox_lock.h"
#include "accounts/mail_folders.h"
#include "accounts/mailbox_index_rows.h"
#include "accounts/message_files.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using namespace IndexSql;
using namespace IndexRows;

namespace {
// The last UIDVALIDITY given, kept beside the database so that an index made again after the
// database was lost still gets a greater one.
constexpr char kValidityName[] = "uidvalidity";
// Create writes this as user_version; Connect treats any other nonzero user_version as a broken
// index.
constexpr int kSchemaVersion = 1;
// How long a writer waits for another's transaction before it gives up.
constexpr int kBusyTimeoutMs = 20000;

// uid is the rowid, so UIDs are the primary key and ordering by uid costs nothing. name UNIQUE
// keeps a file from being indexed twice. messages_modseq serves the "modseq > ?" query of
// ChangesSince. expunged keeps each removed UID with the modseq of its removal, so ChangesSince
// can still report it.
const char* const kSchema = R"sql(
CREATE TABLE mailbox(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE messages(
    uid INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    flags INTEGER NOT NULL,
    keywords TEXT NOT NULL,
    internal_date INTEGER NOT NULL,
    size INTEGER NOT NULL,
    modseq INTEGER NOT NULL);
CREATE INDEX messages_modseq ON messages(modseq);
CREATE TABLE expunged(uid INTEGER PRIMARY KEY, modseq INTEGER NOT NULL);
)sql";

// Reads at most 32 bytes of the record. It returns 0 when the record is missing, unparsable, zero
// or beyond the 32-bit UID range, so 0 means no earlier UIDVALIDITY is known.
quint32 StoredValidity(const QString& folder)
{
    QFile file(IndexFolder(folder) + u'/' + QLatin1String(kValidityName));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 value = file.read(32).trimmed().toLongLong(&ok);
    return ok && value > 0 && value <= kLastUid ? quint32(value) : 0;
}

// Removes the database together with its WAL, shared-memory and rollback-journal companions, so
// the next sqlite3_open_v2 cannot replay pages of the dropped database into the new one.
void RemoveDatabaseFiles(const QString& folder)
{
    const QString path = DatabasePath(folder);
    for (const char* ending : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(ending));
}
} // namespace

CMailboxIndex::CMailboxIndex(LogSink log) : m_log(std::move(log)) {}

CMailboxIndex::~CMailboxIndex()
{
    Close();
}

void CMailboxIndex::Close()
{
    // With statements still unfinalized, sqlite3_close_v2 leaves a zombie connection that closes
    // once they are, instead of failing as sqlite3_close would.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void CMailboxIndex::Log(const QString& text) const
{
    // Without a sink the line is dropped.
    if (m_log)
        m_log(kLogError, text);
}

QString CMailboxIndex::MessagePath(const QString& fileName) const
{
    // OpenDatabase strips trailing slashes from m_folder, so exactly one slash separates the
    // folder and the name.
    return m_folder + u'/' + fileName;
}

bool CMailboxIndex::Open(const QString& folder, QString* error, const void* source)
{
    // Set before anything that can announce, because Remake and Reconcile announce with m_source.
    m_source = source;
    if (!OpenDatabase(folder, error))
        return false;
    t_lastFailure = SQLITE_OK;
    if (Reconcile(error)) {
        if (HoldsTheFolder())
            return true;
        // A damaged database can answer a read and a write that disagree: after the reconcile
        // it must name exactly the folder's files, or it is made again.
        CMailboxLock lock(m_folder);
        if (!lock.IsHeld()) {
            *error = lock.Error();
            return false;
        }
        // Asked again under the lock: a writer holding the lock may have added or deleted a file
        // between the reconcile and the first check, and that is not damage.
        if (HoldsTheFolder())
            return true;
        // Remake drops the database and makes an empty one with a greater UIDVALIDITY; the second
        // Reconcile then gives every file of the folder a UID anew.
        return Remake(true, QStringLiteral("its messages are not the folder's"), error) && Reconcile(error);
    }
    // Only a reconcile failure that LastFailureWasDamage judges to be damage is answered with a
    // rebuild; other failures return false with Reconcile's error.
    if (!LastFailureWasDamage())
        return false;
    // Damage the checks on opening did not see shows on the first write: made again.
    CMailboxLock lock(m_folder);
    if (!lock.IsHeld()) {
        *error = lock.Error();
        return false;
    }
    // The failure text becomes the problem that the warning line of Remake names.
    return Remake(true, *error, error) && Reconcile(error);
}

bool CMailboxIndex::HoldsTheFolder() const
{
    QSet<QByteArray> names;
    int rows = 0;
    // The table itself, not an index of it: damage can leave the two disagreeing.
    CSqlStatement read(m_db, "SELECT name FROM messages NOT INDEXED");
    int rc;
    // Names are turned back into the file-name encoding, so they compare with SMessageFile::name
    // as ListMessageFiles gives it.
    while ((rc = read.Step()) == SQLITE_ROW) {
        names.insert(QFile::encodeName(QString::fromUtf8(read.Text(0))));
        ++rows;
    }
    // A read error counts as disagreement, which Open answers by taking the lock and, failing
    // again, with a rebuild.
    if (rc != SQLITE_DONE)
        return false;
    const QList<SMessageFile> files = ListMessageFiles(m_folder);
    // Equal counts of files, rows and distinct names, plus every file being among the names, make
    // rows and files match one to one. For example, rows {a, b} and files {a, c} pass the counts
    // but fail on c.
    if (files.size() != rows || names.size() != rows)
        return false;
    return std::all_of(files.begin(), files.end(),
                       [&names](const SMessageFile& file) { return names.contains(file.name); });
}

bool CMailboxIndex::OpenDatabase(const QString& folder, QString* error)
{
    // Closes any earlier connection first and clears m_created, which only Create sets again.
    Close();
    m_created = false;
    m_folder = folder;
    // Example: "/mail/box//" becomes "/mail/box"; a lone "/" is kept.
    while (m_folder.size() > 1 && m_folder.endsWith(u'/'))
        m_folder.chop(1);
    if (!FileExists(m_folder + u'/', true)) {
        *error = QStringLiteral("mailbox folder %1 does not exist").arg(m_folder);
        return false;
    }
    // Held only while the database is judged and possibly made again; it is released on return,
    // before Open reconciles.
    CMailboxLock lock(m_folder);
    if (!lock.IsHeld()) {
        *error = lock.Error();
        return false;
    }
    QString problem;
    EState state = Connect(&problem);
    if (state == EState::Usable)
        return true;
    // Failed is a failure of the machine (busy, full, out of memory): the file is kept and only
    // the error is returned.
    if (state == EState::Failed) {
        *error = problem;
        Close();
        return false;
    }
    // A Fresh (empty) database is filled in place; a Broken one is deleted and made again.
    return Remake(state == EState::Broken, problem, error);
}

bool CMailboxIndex::Remake(bool broken, const QString& problem, QString* error)
{
    // Broken, or lost while its UIDVALIDITY record stayed: made again from the folder.
    const quint32 oldValidity = std::max(broken ? m_brokenValidity : 0u, StoredValidity(m_folder));
    // A fresh database with no stored record is a first creation: no warning and no announcement.
    // With a record present, the database was lost, and sessions holding the old UIDVALIDITY must
    // be told.
    const bool rebuilt = broken || oldValidity != 0;
    if (rebuilt) {
        Log(QStringLiteral("Mailbox index of %1 %2; rebuilt from the folder with a new UIDVALIDITY")
                .arg(m_folder, broken ? QStringLiteral("is unreadable or inconsistent (%1)").arg(problem)
                                      : QStringLiteral("was lost")));
    }
    if (broken) {
        Close();
        RemoveDatabaseFiles(m_folder);
        QString again;
        // Once the files are removed, the new connection must find an empty database; any other
        // state means the folder cannot hold an index.
        const EState state = Connect(&again);
        if (state != EState::Fresh) {
            *error = state == EState::Failed
                         ? again
                         : QStringLiteral("cannot make the mailbox index of %1: %2").arg(m_folder, again);
            Close();
            return false;
        }
    }
    if (!Create(oldValidity, error)) {
        Close();
        return false;
    }
    if (rebuilt)
        CMailboxEvents::Notify({m_folder, SMailboxChange::kRebuilt, 0, m_source});
    return true;
}

CMailboxIndex::EState CMailboxIndex::Connect(QString* problem)
{
    // Reset on each connect, so a broken UIDVALIDITY can come only from the database judged on
    // this connection.
    m_brokenValidity = 0;
    const QByteArray path = QFile::encodeName(DatabasePath(m_folder));
    // NOMUTEX leaves out SQLite's per-connection mutex; the connection is used by its one thread
    // only.
    if (sqlite3_open_v2(path.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        *problem = DbError(m_db, QStringLiteral("cannot open %1").arg(QString::fromUtf8(path)));
        // A file that cannot even be opened is treated as damage, so Remake removes it and makes
        // it again.
        return EState::Broken;
    }
    // A statement waits up to kBusyTimeoutMs for another connection's lock before it fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // Extended result codes make the error texts more specific; IsFatal masks them back to primary
    // codes.
    sqlite3_extended_result_codes(m_db, 1);
    // FULL: a commit is on the disk when it returns, which the callers' replies rely on.
    if (!Exec(m_db, "PRAGMA journal_mode=WAL", problem) || !Exec(m_db, "PRAGMA synchronous=FULL", problem))
        return IsFatal(sqlite3_errcode(m_db)) ? EState::Failed : EState::Broken;

    CSqlStatement version(m_db, "PRAGMA user_version");
    if (!version.Ok() || version.Step() != SQLITE_ROW) {
        *problem = DbError(m_db, QStringLiteral("cannot read"));
        return IsFatal(sqlite3_errcode(m_db)) ? EState::Failed : EState::Broken;
    }
    const qint64 schema = version.Int(0);
    version.Reset();
    // user_version 0 is SQLite's value for a new file. It counts as Fresh only when no table
    // exists; otherwise something unknown wrote the file.
    if (schema == 0) {
        CSqlStatement tables(m_db, "SELECT count(*) FROM sqlite_master");
        if (tables.Ok() && tables.Step() == SQLITE_ROW && tables.Int(0) == 0)
            return EState::Fresh;
        *problem = QStringLiteral("unknown tables");
        return EState::Broken;
    }
    if (schema != kSchemaVersion) {
        *problem = QStringLiteral("unknown version %1").arg(schema);
        return EState::Broken;
    }
    return Check(problem) ? EState::Usable : EState::Broken;
}

bool CMailboxIndex::IsFatal(int code)
{
    // A failure of the machine, not of the file: rebuilding would not help and might lose data.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_FULL:
    case SQLITE_INTERRUPT:
        return true;
    default:
        return false;
    }
}

bool CMailboxIndex::Check(QString* problem)
{
    // One read transaction, so the integrity check, the mailbox values and the row statistics all
    // see the same snapshot.
    CSqlTransaction read(m_db);
    if (!read.BeginRead(problem))
        return false;
    {
        CSqlStatement check(m_db, "PRAGMA quick_check");
        // quick_check returns the single row "ok" when it finds nothing wrong.
        if (!check.Ok() || check.Step() != SQLITE_ROW || check.Text(0) != "ok") {
            *problem = QStringLiteral("integrity check failed");
            return false;
        }
    }
    SMailboxStatus status;
    if (!ReadStatus(&status, problem))
        return false;
    // Kept before the range test, so even an index that is rejected passes its UIDVALIDITY on to
    // Remake.
    m_brokenValidity = status.uidValidity;
    if (status.uidValidity == 0 || status.uidNext < 1 || status.highestModseq < 0) {
        *problem = QStringLiteral("mailbox values missing or out of range");
        return false;
    }
    // The columns are: row count, distinct names, lowest and highest UID, highest modseq, highest
    // expunged UID, highest expunged modseq, and the number of rows with a bad value. flags > 31
    // is any bit outside kAllMessageFlags. coalesce gives an empty table values that pass the
    // tests below.
    CSqlStatement rows(m_db,
                    "SELECT count(*), count(DISTINCT name), coalesce(min(uid), 1), coalesce(max(uid), 0),"
                    " coalesce(max(modseq), 0),"
                    " (SELECT coalesce(max(uid), 0) FROM expunged), (SELECT coalesce(max(modseq), 0) FROM expunged),"
                    " sum(typeof(name) != 'text' OR name IN ('', '.', '..') OR instr(name, '/') > 0"
                    "     OR instr(name, char(0)) > 0 OR typeof(flags) != 'integer' OR flags < 0 OR flags > 31"
                    "     OR typeof(keywords) != 'text' OR typeof(internal_date) != 'integer'"
                    "     OR typeof(size) != 'integer' OR size < 0 OR typeof(modseq) != 'integer' OR modseq < 1)"
                    " FROM messages");
    if (!rows.Ok() || rows.Step() != SQLITE_ROW) {
        *problem = DbError(m_db, QStringLiteral("cannot read"));
        return false;
    }
    // m_uidNext, as set by ReadStatus, is used rather than status.uidNext, which is capped at
    // kLastUid. Once every UID was given, m_uidNext is 4294967296, and a highest UID of 4294967295
    // still lies below it.
    const qint64 uidNext = m_uidNext;
    if (rows.Int(0) != rows.Int(1)) {
        *problem = QStringLiteral("a file name twice");
        return false;
    }
    // A lowest UID below 1 catches zero or negative UIDs.
    if (rows.Int(2) < 1 || rows.Int(3) >= uidNext || rows.Int(5) >= uidNext) {
        *problem = QStringLiteral("a UID beyond UIDNEXT");
        return false;
    }
    if (rows.Int(4) > status.highestModseq || rows.Int(6) > status.highestModseq) {
        *problem = QStringLiteral("a modseq beyond the highest");
        return false;
    }
    if (rows.Int(7) > 0) {
        *problem = QStringLiteral("a message row out of range");
        return false;
    }
    return true;
}

bool CMailboxIndex::ReadStatus(SMailboxStatus* status, QString* error) const
{
    *status = SMailboxStatus();
    CSqlStatement values(m_db, "SELECT key, value FROM mailbox");
    if (!values.Ok()) {
        *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
        return false;
    }
    int rc;
    // modseq starts at -1, so a missing row fails Check's highestModseq < 0 test. Keys other than
    // the three are ignored.
    qint64 validity = 0, uidNext = 0, modseq = -1;
    while ((rc = values.Step()) == SQLITE_ROW) {
        const QByteArray key = values.Text(0);
        if (key == "uidvalidity")
            validity = values.Int(1);
        else if (key == "uidnext")
            uidNext = values.Int(1);
        else if (key == "modseq")
            modseq = values.Int(1);
    }
    if (rc != SQLITE_DONE) {
        *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
        return false;
    }
    // A value outside 1..kLastUid reads as 0, which Check rejects.
    status->uidValidity = validity > 0 && validity <= kLastUid ? quint32(validity) : 0;
    // UIDNEXT may stand one past the last UID once every UID was given.
    m_uidNext = uidNext >= 1 && uidNext <= kLastUid + 1 ? uidNext : 0;
    status->uidNext = quint32(std::min(m_uidNext, kLastUid));
    status->highestModseq = modseq;
    // Bit 1 of flags is kFlagSeen, so the second column counts the unseen messages.
    CSqlStatement counts(m_db, "SELECT count(*), coalesce(sum((flags & 1) = 0), 0) FROM messages");
    if (!counts.Ok() || counts.Step() != SQLITE_ROW) {
        *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
        return false;
    }
    status->messages = counts.Int(0);
    status->unseen = counts.Int(1);
    return true;
}

bool CMailboxIndex::Create(quint32 oldValidity, QString* error)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Example: a recorded 5000 with a clock reading 4000 gives 5001. With no record (0), the
    // current time is used. The clamp keeps the value within 1..kLastUid.
    const quint32 validity = quint32(std::clamp<qint64>(std::max<qint64>(now, qint64(oldValidity) + 1), 1, kLastUid));
    // Recorded first: should the database go before it is used, the next one is greater still.
    QString problem;
    const QString record = IndexFolder(m_folder) + u'/' + QLatin1String(kValidityName);
    // A failure to write the record is only logged; the index is made regardless.
    if (!WriteFileDurably(record + QStringLiteral(".tmp"), record, QByteArray::number(validity) + '\n', &problem))
        Log(QStringLiteral("Mailbox index of %1: %2").arg(m_folder, problem));

    // The schema, the three values and user_version are committed together. A crash before the
    // commit leaves a file with no tables and user_version 0, which Connect judges Fresh again.
    CSqlTransaction transaction(m_db);
    if (!transaction.Begin(error) || !Exec(m_db, kSchema, error))
        return false;
    CSqlStatement insert(m_db, "INSERT INTO mailbox(key, value) VALUES (?, ?)");
    const QList<QPair<QByteArray, qint64>> values{{"uidvalidity", validity}, {"uidnext", 1}, {"modseq", 0}};
    for (const auto& [key, value] : values) {
        insert.Bind(1, key);
        insert.Bind(2, value);
        if (!insert.Run()) {
            *error = DbError(m_db, QStringLiteral("cannot make the mailbox index"));
            return false;
        }
    }
    // The literal 1 matches kSchemaVersion, which Connect checks on the next open.
    if (!Exec(m_db, "PRAGMA user_version=1", error) || !transaction.Commit(error))
        return false;
    // Matches the uidnext just written, without reading it back.
    m_uidNext = 1;
    m_created = true;
    return true;
}

bool CMailboxIndex::Status(SMailboxStatus* status, QString* error) const
{
    if (!m_db) {
        *error = QStringLiteral("the mailbox index is not open");
        return false;
    }
    CSqlTransaction read(m_db);
    return read.BeginRead(error) && ReadStatus(status, error);
}

bool CMailboxIndex::Messages(QList<SIndexedMessage>* messages, QString* error) const
{
    QList<quint32> ignored;
    // since -1 selects every row, since Check requires modseq >= 1. It also skips the expunged
    // query, which runs only for since >= 0.
    return ChangesSince(-1, messages, &ignored, error);
}

bool CMailboxIndex::ChangesSince(qint64 since, QList<SIndexedMessage>* changed, QList<quint32>* expunged,
                                 QString* error) const
{
    changed->clear();
    expunged->clear();
    if (!m_db) {
        *error = QStringLiteral("the mailbox index is not open");
        return false;
    }
    CSqlTransaction read(m_db);
    if (!read.BeginRead(error))
        return false;
    const QByteArray sql = QByteArray("SELECT ") + kMessageColumns + " FROM messages WHERE modseq > ? ORDER BY uid";
    CSqlStatement rows(m_db, sql.constData());
    rows.Bind(1, since);
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW)
        changed->append(ReadMessage(rows));
    // Example: since 7 returns the rows with modseq 8 or more and the UIDs expunged at modseq 8 or
    // more.
    if (rc == SQLITE_DONE && since >= 0) {
        CSqlStatement gone(m_db, "SELECT uid FROM expunged WHERE modseq > ? ORDER BY uid");
        gone.Bind(1, since);
        while ((rc = gone.Step()) == SQLITE_ROW)
            expunged->append(quint32(gone.Int(0)));
    }
    // Both lists are emptied on failure, so a caller never works on a partial answer.
    if (rc != SQLITE_DONE) {
        *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
        changed->clear();
        expunged->clear();
        return false;
    }
    return true;
}
