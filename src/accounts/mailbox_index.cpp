#include "accounts/mailbox_index.h"

#include "accounts/durable_file.h"
#include "accounts/mailbox_events.h"
#include "accounts/mailbox_lock.h"
#include "accounts/mail_folders.h"
#include "accounts/message_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kDatabaseName[] = "mailbox.db";
// The last UIDVALIDITY given, kept beside the database so that an index made again after the
// database was lost still gets a greater one.
constexpr char kValidityName[] = "uidvalidity";
constexpr int kSchemaVersion = 1;
// How long a writer waits for another's transaction before it gives up.
constexpr int kBusyTimeoutMs = 20000;
constexpr qint64 kLastUid = 0xffffffffLL;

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

// One prepared statement, finalised when it goes.
class CStatement
{
public:
    CStatement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~CStatement() { sqlite3_finalize(m_stmt); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK; }
    void Bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    void Bind(int index, const QByteArray& value)
    {
        sqlite3_bind_text(m_stmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_stmt ? sqlite3_step(m_stmt) : m_rc; }
    // Runs a statement that returns no rows, ready to be bound and run again.
    bool Run()
    {
        const int rc = Step();
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc == SQLITE_DONE;
    }
    void Reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    qint64 Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QByteArray Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QByteArray(text ? text : "", sqlite3_column_bytes(m_stmt, column));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

QString DbError(sqlite3* db, const QString& what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
}

bool Exec(sqlite3* db, const char* sql, QString* error)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    *error = DbError(db, QStringLiteral("mailbox index"));
    return false;
}

// Ends a write transaction: rolled back unless committed.
class CTransaction
{
public:
    explicit CTransaction(sqlite3* db) : m_db(db) {}
    ~CTransaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // BEGIN IMMEDIATE: the write lock now, waiting (bounded) for another writer.
    bool Begin(QString* error) { return (m_open = Exec(m_db, "BEGIN IMMEDIATE", error)); }
    // A read snapshot that holds still for the statements in it.
    bool BeginRead(QString* error) { return (m_open = Exec(m_db, "BEGIN", error)); }
    bool Commit(QString* error)
    {
        if (!Exec(m_db, "COMMIT", error))
            return false;
        m_open = false;
        return true;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

QList<QByteArray> SplitKeywords(const QByteArray& text)
{
    QList<QByteArray> words = text.split(' ');
    words.removeAll(QByteArray());
    return words;
}

QByteArray JoinKeywords(const QList<QByteArray>& words) { return words.join(' '); }

// The columns in the order ReadMessage takes them.
constexpr char kMessageColumns[] = "uid, name, flags, keywords, internal_date, size, modseq";

SIndexedMessage ReadMessage(const CStatement& row)
{
    SIndexedMessage message;
    message.uid = quint32(row.Int(0));
    message.fileName = QString::fromUtf8(row.Text(1));
    message.flags = quint32(row.Int(2)) & kAllMessageFlags;
    message.keywords = SplitKeywords(row.Text(3));
    message.internalDate = row.Int(4);
    message.size = row.Int(5);
    message.modseq = row.Int(6);
    return message;
}

QString IndexFolder(const QString& folder) { return folder + u'/' + QLatin1String(CMailboxIndex::kIndexFolderName); }
QString DatabasePath(const QString& folder) { return IndexFolder(folder) + u'/' + QLatin1String(kDatabaseName); }

quint32 StoredValidity(const QString& folder)
{
    QFile file(IndexFolder(folder) + u'/' + QLatin1String(kValidityName));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 value = file.read(32).trimmed().toLongLong(&ok);
    return ok && value > 0 && value <= kLastUid ? quint32(value) : 0;
}

void RemoveDatabaseFiles(const QString& folder)
{
    const QString path = DatabasePath(folder);
    for (const char* ending : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(ending));
}

// A new row's values for the file `name` of the folder open on `dirFd`; false when it is gone
// or not a regular file.
bool DescribeFile(int dirFd, const QByteArray& name, SIndexedMessage* message)
{
    struct stat info{};
    if (::fstatat(dirFd, name.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return false;
    message->fileName = QFile::decodeName(name);
    message->internalDate = info.st_mtim.tv_sec;
    message->size = ServedFileSize(dirFd, name.constData(), info.st_size);
    return true;
}
} // namespace

CMailboxIndex::CMailboxIndex(LogSink log) : m_log(std::move(log)) {}

CMailboxIndex::~CMailboxIndex()
{
    Close();
}

void CMailboxIndex::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void CMailboxIndex::Log(const QString& text) const
{
    if (m_log)
        m_log(kLogError, text);
}

QString CMailboxIndex::MessagePath(const QString& fileName) const
{
    return m_folder + u'/' + fileName;
}

bool CMailboxIndex::Open(const QString& folder, QString* error, const void* source)
{
    m_source = source;
    return OpenDatabase(folder, error) && Reconcile(error);
}

bool CMailboxIndex::OpenDatabase(const QString& folder, QString* error)
{
    Close();
    m_created = false;
    m_folder = folder;
    while (m_folder.size() > 1 && m_folder.endsWith(u'/'))
        m_folder.chop(1);
    if (!FileExists(m_folder + u'/', true)) {
        *error = QStringLiteral("mailbox folder %1 does not exist").arg(m_folder);
        return false;
    }
    CMailboxLock lock(m_folder);
    if (!lock.IsHeld()) {
        *error = lock.Error();
        return false;
    }
    QString problem;
    EState state = Connect(&problem);
    if (state == EState::Usable)
        return true;
    if (state == EState::Failed) {
        *error = problem;
        Close();
        return false;
    }
    // Broken, or lost while its UIDVALIDITY record stayed: made again from the folder.
    const quint32 oldValidity =
        std::max(state == EState::Broken ? m_brokenValidity : 0u, StoredValidity(m_folder));
    if (state == EState::Broken || oldValidity != 0) {
        Log(QStringLiteral("Mailbox index of %1 %2; rebuilt from the folder with a new UIDVALIDITY")
                .arg(m_folder, state == EState::Broken
                                   ? QStringLiteral("is unreadable or inconsistent (%1)").arg(problem)
                                   : QStringLiteral("was lost")));
    }
    if (state == EState::Broken) {
        Close();
        RemoveDatabaseFiles(m_folder);
        state = Connect(&problem);
        if (state != EState::Fresh) {
            *error = state == EState::Failed ? problem
                                             : QStringLiteral("cannot make the mailbox index of %1: %2").arg(m_folder, problem);
            Close();
            return false;
        }
    }
    if (!Create(oldValidity, error)) {
        Close();
        return false;
    }
    if (state == EState::Broken || oldValidity != 0)
        CMailboxEvents::Notify({m_folder, SMailboxChange::kRebuilt, 0, m_source});
    return true;
}

CMailboxIndex::EState CMailboxIndex::Connect(QString* problem)
{
    m_brokenValidity = 0;
    const QByteArray path = QFile::encodeName(DatabasePath(m_folder));
    if (sqlite3_open_v2(path.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        *problem = DbError(m_db, QStringLiteral("cannot open %1").arg(QString::fromUtf8(path)));
        return EState::Broken;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 1);
    // FULL: a commit is on the disk when it returns, which the callers' replies rely on.
    if (!Exec(m_db, "PRAGMA journal_mode=WAL", problem) || !Exec(m_db, "PRAGMA synchronous=FULL", problem))
        return IsFatal(sqlite3_errcode(m_db)) ? EState::Failed : EState::Broken;

    CStatement version(m_db, "PRAGMA user_version");
    if (!version.Ok() || version.Step() != SQLITE_ROW) {
        *problem = DbError(m_db, QStringLiteral("cannot read"));
        return IsFatal(sqlite3_errcode(m_db)) ? EState::Failed : EState::Broken;
    }
    const qint64 schema = version.Int(0);
    version.Reset();
    if (schema == 0) {
        CStatement tables(m_db, "SELECT count(*) FROM sqlite_master");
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
    CTransaction read(m_db);
    if (!read.BeginRead(problem))
        return false;
    {
        CStatement check(m_db, "PRAGMA quick_check");
        if (!check.Ok() || check.Step() != SQLITE_ROW || check.Text(0) != "ok") {
            *problem = QStringLiteral("integrity check failed");
            return false;
        }
    }
    SMailboxStatus status;
    if (!ReadStatus(&status, problem))
        return false;
    m_brokenValidity = status.uidValidity;
    if (status.uidValidity == 0 || status.uidNext < 1 || status.highestModseq < 0) {
        *problem = QStringLiteral("mailbox values missing or out of range");
        return false;
    }
    CStatement rows(m_db,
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
    const qint64 uidNext = m_uidNext;
    if (rows.Int(0) != rows.Int(1)) {
        *problem = QStringLiteral("a file name twice");
        return false;
    }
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
    CStatement values(m_db, "SELECT key, value FROM mailbox");
    if (!values.Ok()) {
        *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
        return false;
    }
    int rc;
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
    status->uidValidity = validity > 0 && validity <= kLastUid ? quint32(validity) : 0;
    // UIDNEXT may stand one past the last UID once every UID was given.
    m_uidNext = uidNext >= 1 && uidNext <= kLastUid + 1 ? uidNext : 0;
    status->uidNext = quint32(std::min(m_uidNext, kLastUid));
    status->highestModseq = modseq;
    CStatement counts(m_db, "SELECT count(*), coalesce(sum((flags & 1) = 0), 0) FROM messages");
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
    const quint32 validity = quint32(std::clamp<qint64>(std::max<qint64>(now, qint64(oldValidity) + 1), 1, kLastUid));
    // Recorded first: should the database go before it is used, the next one is greater still.
    QString problem;
    const QString record = IndexFolder(m_folder) + u'/' + QLatin1String(kValidityName);
    if (!WriteFileDurably(record + QStringLiteral(".tmp"), record, QByteArray::number(validity) + '\n', &problem))
        Log(QStringLiteral("Mailbox index of %1: %2").arg(m_folder, problem));

    CTransaction transaction(m_db);
    if (!transaction.Begin(error) || !Exec(m_db, kSchema, error))
        return false;
    CStatement insert(m_db, "INSERT INTO mailbox(key, value) VALUES (?, ?)");
    const QList<QPair<QByteArray, qint64>> values{{"uidvalidity", validity}, {"uidnext", 1}, {"modseq", 0}};
    for (const auto& [key, value] : values) {
        insert.Bind(1, key);
        insert.Bind(2, value);
        if (!insert.Run()) {
            *error = DbError(m_db, QStringLiteral("cannot make the mailbox index"));
            return false;
        }
    }
    if (!Exec(m_db, "PRAGMA user_version=1", error) || !transaction.Commit(error))
        return false;
    m_uidNext = 1;
    m_created = true;
    return true;
}

bool CMailboxIndex::Reconcile(QString* error)
{
    if (!m_db) {
        *error = QStringLiteral("the mailbox index is not open");
        return false;
    }
    CMailboxLock lock(m_folder);
    if (!lock.IsHeld()) {
        *error = lock.Error();
        return false;
    }
    const QList<SMessageFile> files = ListMessageFiles(m_folder);
    QHash<QByteArray, quint32> known;
    {
        CStatement rows(m_db, "SELECT uid, name FROM messages");
        int rc;
        while ((rc = rows.Step()) == SQLITE_ROW)
            known.insert(QFile::encodeName(QString::fromUtf8(rows.Text(1))), quint32(rows.Int(0)));
        if (rc != SQLITE_DONE) {
            *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
            return false;
        }
    }
    QByteArrayList arrived;
    for (const SMessageFile& file : files) {
        if (known.remove(file.name) == 0)
            arrived.append(file.name);
    }
    QList<quint32> vanished = known.values();
    std::sort(vanished.begin(), vanished.end());
    return Apply(arrived, vanished, {}, error);
}

bool CMailboxIndex::Apply(const QByteArrayList& arrived, const QList<quint32>& vanishedUids,
                          const QStringList& vanishedNames, QString* error, QList<quint32>* removed)
{
    if (arrived.isEmpty() && vanishedUids.isEmpty() && vanishedNames.isEmpty())
        return true;
    // The files are read before the transaction, which stays short.
    QList<SIndexedMessage> added;
    if (!arrived.isEmpty()) {
        const int dirFd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(m_folder, SystemErrorText(errno));
            return false;
        }
        for (const QByteArray& name : arrived) {
            SIndexedMessage message;
            if (DescribeFile(dirFd, name, &message))
                added.append(message);
        }
        ::close(dirFd);
    }

    CTransaction transaction(m_db);
    SMailboxStatus status;
    if (!transaction.Begin(error) || !ReadStatus(&status, error))
        return false;
    const qint64 modseq = status.highestModseq + 1;
    quint32 kinds = 0;
    qint64 uidNext = m_uidNext;

    CStatement byName(m_db, "SELECT uid FROM messages WHERE name = ?");
    CStatement remove(m_db, "DELETE FROM messages WHERE uid = ?");
    CStatement note(m_db, "INSERT OR REPLACE INTO expunged(uid, modseq) VALUES (?, ?)");
    QList<quint32> uids = vanishedUids;
    for (const QString& name : vanishedNames) {
        byName.Bind(1, name.toUtf8());
        if (byName.Step() == SQLITE_ROW)
            uids.append(quint32(byName.Int(0)));
        byName.Reset();
    }
    for (const quint32 uid : std::as_const(uids)) {
        remove.Bind(1, uid);
        if (!remove.Run()) {
            *error = DbError(m_db, QStringLiteral("cannot change the mailbox index"));
            return false;
        }
        if (sqlite3_changes(m_db) == 0)
            continue;
        note.Bind(1, uid);
        note.Bind(2, modseq);
        if (!note.Run()) {
            *error = DbError(m_db, QStringLiteral("cannot change the mailbox index"));
            return false;
        }
        kinds |= SMailboxChange::kExpunged;
        if (removed)
            removed->append(uid);
    }

    CStatement insert(m_db, "INSERT INTO messages(uid, name, flags, keywords, internal_date, size, modseq)"
                            " VALUES (?, ?, 0, '', ?, ?, ?)");
    for (const SIndexedMessage& message : std::as_const(added)) {
        const QByteArray name = message.fileName.toUtf8();
        byName.Bind(1, name);
        const bool isKnown = byName.Step() == SQLITE_ROW;
        byName.Reset();
        if (isKnown)
            continue;
        if (uidNext > kLastUid) {
            // Every UID of this UIDVALIDITY is given: the next open makes the index again.
            *error = QStringLiteral("the mailbox index of %1 has no UIDs left").arg(m_folder);
            Log(*error);
            break;
        }
        insert.Bind(1, uidNext);
        insert.Bind(2, name);
        insert.Bind(3, message.internalDate);
        insert.Bind(4, message.size);
        insert.Bind(5, modseq);
        if (!insert.Run()) {
            *error = DbError(m_db, QStringLiteral("cannot change the mailbox index"));
            return false;
        }
        ++uidNext;
        kinds |= SMailboxChange::kArrived;
    }
    if (kinds == 0)
        return true;
    CStatement set(m_db, "UPDATE mailbox SET value = ? WHERE key = ?");
    set.Bind(1, uidNext);
    set.Bind(2, QByteArray("uidnext"));
    bool written = set.Run();
    set.Bind(1, modseq);
    set.Bind(2, QByteArray("modseq"));
    written = written && set.Run();
    if (!written) {
        *error = DbError(m_db, QStringLiteral("cannot change the mailbox index"));
        return false;
    }
    if (!transaction.Commit(error))
        return false;
    m_uidNext = uidNext;
    CMailboxEvents::Notify({m_folder, kinds, modseq, m_source});
    return true;
}

bool CMailboxIndex::Status(SMailboxStatus* status, QString* error) const
{
    if (!m_db) {
        *error = QStringLiteral("the mailbox index is not open");
        return false;
    }
    CTransaction read(m_db);
    return read.BeginRead(error) && ReadStatus(status, error);
}

bool CMailboxIndex::Messages(QList<SIndexedMessage>* messages, QString* error) const
{
    QList<quint32> ignored;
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
    CTransaction read(m_db);
    if (!read.BeginRead(error))
        return false;
    const QByteArray sql = QByteArray("SELECT ") + kMessageColumns + " FROM messages WHERE modseq > ? ORDER BY uid";
    CStatement rows(m_db, sql.constData());
    rows.Bind(1, since);
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW)
        changed->append(ReadMessage(rows));
    if (rc == SQLITE_DONE && since >= 0) {
        CStatement gone(m_db, "SELECT uid FROM expunged WHERE modseq > ? ORDER BY uid");
        gone.Bind(1, since);
        while ((rc = gone.Step()) == SQLITE_ROW)
            expunged->append(quint32(gone.Int(0)));
    }
    if (rc != SQLITE_DONE) {
        *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
        changed->clear();
        expunged->clear();
        return false;
    }
    return true;
}

bool CMailboxIndex::StoreFlags(const QList<quint32>& uids, EFlagStore mode, quint32 flags,
                               const QList<QByteArray>& keywords, QList<SIndexedMessage>* changed,
                               QString* error)
{
    changed->clear();
    if (!m_db) {
        *error = QStringLiteral("the mailbox index is not open");
        return false;
    }
    flags &= kAllMessageFlags;
    CTransaction transaction(m_db);
    SMailboxStatus status;
    if (!transaction.Begin(error) || !ReadStatus(&status, error))
        return false;
    const qint64 modseq = status.highestModseq + 1;
    const QByteArray sql = QByteArray("SELECT ") + kMessageColumns + " FROM messages WHERE uid = ?";
    CStatement select(m_db, sql.constData());
    CStatement update(m_db, "UPDATE messages SET flags = ?, keywords = ?, modseq = ? WHERE uid = ?");
    QList<quint32> sorted = uids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const quint32 uid : std::as_const(sorted)) {
        select.Bind(1, uid);
        const int rc = select.Step();
        if (rc != SQLITE_ROW) {
            select.Reset();
            if (rc == SQLITE_DONE)
                continue;
            *error = DbError(m_db, QStringLiteral("cannot read the mailbox index"));
            return false;
        }
        SIndexedMessage message = ReadMessage(select);
        select.Reset();
        quint32 newFlags = message.flags;
        QList<QByteArray> newWords = mode == EFlagStore::Replace ? QList<QByteArray>() : message.keywords;
        switch (mode) {
        case EFlagStore::Add:
        case EFlagStore::Replace:
            newFlags = mode == EFlagStore::Add ? (newFlags | flags) : flags;
            for (const QByteArray& word : keywords) {
                // Keywords are case-insensitive (RFC 3501, section 2.3.2): the first spelling stays.
                const bool present = std::any_of(newWords.begin(), newWords.end(), [&word](const QByteArray& w) {
                    return w.compare(word, Qt::CaseInsensitive) == 0;
                });
                if (!present && !word.isEmpty())
                    newWords.append(word);
            }
            break;
        case EFlagStore::Remove:
            newFlags &= ~flags;
            newWords.removeIf([&keywords](const QByteArray& w) {
                return std::any_of(keywords.begin(), keywords.end(), [&w](const QByteArray& word) {
                    return w.compare(word, Qt::CaseInsensitive) == 0;
                });
            });
            break;
        }
        if (newFlags == message.flags && newWords == message.keywords)
            continue;
        update.Bind(1, newFlags);
        update.Bind(2, JoinKeywords(newWords));
        update.Bind(3, modseq);
        update.Bind(4, uid);
        if (!update.Run()) {
            *error = DbError(m_db, QStringLiteral("cannot change the mailbox index"));
            return false;
        }
        message.flags = newFlags;
        message.keywords = newWords;
        message.modseq = modseq;
        changed->append(message);
    }
    if (changed->isEmpty())
        return true;
    CStatement set(m_db, "UPDATE mailbox SET value = ? WHERE key = 'modseq'");
    set.Bind(1, modseq);
    if (!set.Run() || !transaction.Commit(error)) {
        if (error->isEmpty())
            *error = DbError(m_db, QStringLiteral("cannot change the mailbox index"));
        changed->clear();
        return false;
    }
    CMailboxEvents::Notify({m_folder, SMailboxChange::kFlags, modseq, m_source});
    return true;
}

bool CMailboxIndex::Expunge(const QList<quint32>& uids, QList<quint32>* removed, QString* error)
{
    removed->clear();
    if (!m_db) {
        *error = QStringLiteral("the mailbox index is not open");
        return false;
    }
    CMailboxLock lock(m_folder);
    if (!lock.IsHeld()) {
        *error = lock.Error();
        return false;
    }
    // The files go first and are gone on the disk before the rows go (see the header).
    QList<quint32> gone;
    {
        CStatement select(m_db, "SELECT name FROM messages WHERE uid = ?");
        for (const quint32 uid : uids) {
            select.Bind(1, uid);
            const int rc = select.Step();
            const QString name = rc == SQLITE_ROW ? QString::fromUtf8(select.Text(0)) : QString();
            select.Reset();
            if (rc != SQLITE_ROW)
                continue;
            const QByteArray path = QFile::encodeName(MessagePath(name));
            if (::unlink(path.constData()) != 0 && errno != ENOENT) {
                Log(QStringLiteral("Cannot delete %1: %2").arg(MessagePath(name), SystemErrorText(errno)));
                continue;
            }
            gone.append(uid);
        }
    }
    if (gone.isEmpty())
        return true;
    QString problem;
    if (!SyncFolder(m_folder, &problem))
        Log(problem);
    return Apply({}, gone, {}, error, removed);
}

bool CMailboxIndex::NoteArrivals(const QString& folder, const QStringList& names, const LogSink& log)
{
    return Note(folder, names, true, log);
}

bool CMailboxIndex::NoteRemovals(const QString& folder, const QStringList& names, const LogSink& log)
{
    return Note(folder, names, false, log);
}

bool CMailboxIndex::Note(const QString& folder, const QStringList& names, bool arrived, const LogSink& log)
{
    if (names.isEmpty())
        return true;
    if (!HasIndex(folder)) {
        CMailboxEvents::Notify({folder, arrived ? SMailboxChange::kArrived : SMailboxChange::kExpunged, 0, nullptr});
        return true;
    }
    CMailboxIndex index(log);
    QString error;
    CMailboxLock lock(folder);
    bool done = lock.IsHeld() && index.OpenDatabase(folder, &error);
    if (!lock.IsHeld())
        error = lock.Error();
    if (done && index.m_created) {
        // Made again just now: every file of the folder gets its UID, these among them.
        done = index.Reconcile(&error);
    } else if (done) {
        QByteArrayList files;
        if (arrived) {
            for (const QString& name : names)
                files.append(QFile::encodeName(name));
        }
        done = index.Apply(files, {}, arrived ? QStringList() : names, &error);
    }
    if (!done && log)
        log(kLogError, QStringLiteral("Mailbox index of %1 not updated: %2").arg(folder, error));
    return done;
}

bool CMailboxIndex::HasIndex(const QString& folder)
{
    return QFile::exists(DatabasePath(folder));
}

bool CMailboxIndex::RemoveIndex(const QString& folder)
{
    const QString path = IndexFolder(folder);
    return QDir(path).removeRecursively() || !QFile::exists(path);
}
