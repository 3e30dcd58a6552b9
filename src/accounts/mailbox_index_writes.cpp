// The changes of the mailbox index: reconciling with the folder, flags, expunges and the notes
// of other writers (see mailbox_index.h).
#include "accounts/durable_file.h"
#include "accounts/mailbox_events.h"
#include "accounts/mailbox_index.h"
#include "accounts/mailbox_index_rows.h"
#include "accounts/mailbox_lock.h"
#include "accounts/message_files.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace IndexSql;
using namespace IndexRows;

namespace {
// A new row's values for the file `name` of the folder open on `dirFd`; false when it is gone
// or not a regular file.
bool DescribeFile(int dirFd, const QByteArray& name, SIndexedMessage* message)
{
    // With flag 0, fstatat follows a symbolic link, so a link to a regular file is described as
    // that file.
    struct stat info{};
    if (::fstatat(dirFd, name.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return false;
    message->fileName = QFile::decodeName(name);
    // Only whole seconds of the modification time are kept.
    message->internalDate = info.st_mtim.tv_sec;
    message->size = ClientFileSize(dirFd, name.constData(), info.st_size);
    return true;
}
} // namespace

bool CMailboxIndex::Reconcile(QString* error)
{
    if (!m_db) {
        *error = QStringLiteral("the mailbox index is not open");
        return false;
    }
    // Local delivery and POP3 deletions take the same lock, so the folder cannot change while it
    // is compared with the rows.
    CMailboxLock lock(m_folder);
    if (!lock.IsHeld()) {
        *error = lock.Error();
        return false;
    }
    const QList<SMessageFile> files = ListMessageFiles(m_folder);
    // known maps each row's file name, in the file-name encoding, to its UID. Each name found in
    // the folder is taken out, so what remains names rows whose file is gone.
    QHash<QByteArray, quint32> known;
    {
        CSqlStatement rows(m_db, "SELECT uid, name FROM messages");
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
        // Example: rows {a: 1, b: 2} and files [b, c] give arrived [c] and vanished [1].
        if (known.remove(file.name) == 0)
            arrived.append(file.name);
    }
    QList<quint32> vanished = known.values();
    // Sorted, so expunges are applied and reported in ascending UID order rather than in hash
    // order.
    std::sort(vanished.begin(), vanished.end());
    return Apply(arrived, vanished, {}, error);
}

bool CMailboxIndex::Apply(const QByteArrayList& arrived, const QList<quint32>& vanishedUids,
                          const QStringList& vanishedNames, QString* error, QList<quint32>* removed)
{
    // Nothing to record: no transaction is begun, no modseq is raised and nothing is announced.
    if (arrived.isEmpty() && vanishedUids.isEmpty() && vanishedNames.isEmpty())
        return true;
    // The files are read before the transaction, which stays short.
    QList<SIndexedMessage> added;
    if (!arrived.isEmpty()) {
        // One directory descriptor serves all the fstatat calls and is closed after them;
        // O_CLOEXEC keeps it out of any child process.
        const int dirFd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(m_folder, SystemErrorText(errno));
            return false;
        }
        for (const QByteArray& name : arrived) {
            SIndexedMessage message;
            // A file that is gone, or no longer regular, since the folder was listed is left out;
            // the next reconcile sees it as it is then.
            if (DescribeFile(dirFd, name, &message))
                added.append(message);
        }
        ::close(dirFd);
    }

    CSqlTransaction transaction(m_db);
    SMailboxStatus status;
    // ReadStatus inside the write transaction also refreshes m_uidNext. So uidNext below starts
    // from the committed value, even when another object added messages since this one last read
    // it.
    if (!transaction.Begin(error) || !ReadStatus(&status, error))
        return false;
    // One modseq for the whole transaction: every added row and every expunge gets highestModseq +
    // 1.
    const qint64 modseq = status.highestModseq + 1;
    quint32 kinds = 0;
    qint64 uidNext = m_uidNext;

    CSqlStatement byName(m_db, "SELECT uid FROM messages WHERE name = ?");
    CSqlStatement remove(m_db, "DELETE FROM messages WHERE uid = ?");
    // INSERT OR REPLACE: a UID already in expunged takes the new modseq instead of failing on the
    // primary key.
    CSqlStatement note(m_db, "INSERT OR REPLACE INTO expunged(uid, modseq) VALUES (?, ?)");
    QList<quint32> uids = vanishedUids;
    // Names from NoteRemovals are turned into UIDs; a name the index does not know adds none.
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
        // No row deleted means the message was already removed, for example by another object. It
        // then gets no expunged row and is not reported in removed.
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

    CSqlStatement insert(m_db, "INSERT INTO messages(uid, name, flags, keywords, internal_date, size, modseq)"
                            " VALUES (?, ?, 0, '', ?, ?, ?)");
    for (const SIndexedMessage& message : std::as_const(added)) {
        const QByteArray name = message.fileName.toUtf8();
        byName.Bind(1, name);
        // A name already indexed is skipped, so a note for a file that a reconcile already took,
        // or a repeated note, gives no second UID.
        const bool isKnown = byName.Step() == SQLITE_ROW;
        byName.Reset();
        if (isKnown)
            continue;
        // Breaking here still commits the rows inserted before this point and the expunges.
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
    // Every change was skipped (all names known, all rows already gone): nothing is committed or
    // announced, and UIDNEXT and the modseq stay as they were.
    if (kinds == 0)
        return true;
    CSqlStatement set(m_db, "UPDATE mailbox SET value = ? WHERE key = ?");
    set.Bind(1, uidNext);
    set.Bind(2, QByteArray("uidnext"));
    // Example: highest modseq 7 and UIDNEXT 10, with two new files and one vanished row, give UIDs
    // 10 and 11 at modseq 8, an expunged row at modseq 8, uidnext 12 and modseq 8.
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
    // Changed only after the commit, so a failed transaction leaves m_uidNext at the committed
    // value.
    m_uidNext = uidNext;
    // Announced after the commit, so a session that calls ChangesSince on the notice finds the
    // change.
    CMailboxEvents::Notify({m_folder, kinds, modseq, m_source});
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
    // Bits outside the five system flags are dropped.
    flags &= kAllMessageFlags;
    CSqlTransaction transaction(m_db);
    SMailboxStatus status;
    if (!transaction.Begin(error) || !ReadStatus(&status, error))
        return false;
    // Every message changed by this call gets this one modseq.
    const qint64 modseq = status.highestModseq + 1;
    const QByteArray sql = QByteArray("SELECT ") + kMessageColumns + " FROM messages WHERE uid = ?";
    CSqlStatement select(m_db, sql.constData());
    CSqlStatement update(m_db, "UPDATE messages SET flags = ?, keywords = ?, modseq = ? WHERE uid = ?");
    QList<quint32> sorted = uids;
    std::sort(sorted.begin(), sorted.end());
    // Sorted and made unique, so each message is read and changed once and changed comes by
    // ascending UID.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const quint32 uid : std::as_const(sorted)) {
        select.Bind(1, uid);
        const int rc = select.Step();
        // A UID not in the index gives SQLITE_DONE and is skipped; any other code is a read error.
        // The reset lets the statement be bound again.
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
        // Replace starts from no keywords; Add and Remove start from the message's own.
        QList<QByteArray> newWords = mode == EFlagStore::Replace ? QList<QByteArray>() : message.keywords;
        switch (mode) {
        case EFlagStore::Add:
        case EFlagStore::Replace:
            newFlags = mode == EFlagStore::Add ? (newFlags | flags) : flags;
            // Example: keywords [Work] with Add of [work, Home] give [Work, Home]. Empty words are
            // never added.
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
        // A message already as asked keeps its modseq and is not reported.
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
    CSqlStatement set(m_db, "UPDATE mailbox SET value = ? WHERE key = 'modseq'");
    set.Bind(1, modseq);
    if (!set.Run() || !transaction.Commit(error)) {
        if (error->isEmpty())
            *error = DbError(m_db, QStringLiteral("cannot change the mailbox index"));
        // changed is emptied, so the caller never reports values that were not committed.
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
    // The lock keeps local delivery and POP3 from adding or deleting files while these files are
    // deleted and their rows moved.
    CMailboxLock lock(m_folder);
    if (!lock.IsHeld()) {
        *error = lock.Error();
        return false;
    }
    // The files go first and are gone on the disk before the rows go (see the header).
    QList<quint32> gone;
    {
        CSqlStatement select(m_db, "SELECT name FROM messages WHERE uid = ?");
        for (const quint32 uid : uids) {
            select.Bind(1, uid);
            const int rc = select.Step();
            const QString name = rc == SQLITE_ROW ? QString::fromUtf8(select.Text(0)) : QString();
            select.Reset();
            if (rc != SQLITE_ROW)
                continue;
            const QByteArray path = QFile::encodeName(MessagePath(name));
            // A file already gone (ENOENT) counts as deleted, so its row is expunged too. Any
            // other failure keeps both file and row and is only logged.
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
    // Syncs the folder so the deletions reach the disk before the rows go. A failure is logged,
    // and the rows are removed anyway.
    if (!SyncFolder(m_folder, &problem))
        Log(problem);
    // removed gets only the UIDs whose rows Apply actually deleted.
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
    // Without a database file there is nothing to record. The change is announced with modseq 0
    // and no source, and the first Open builds the index from the folder.
    if (!HasIndex(folder)) {
        CMailboxEvents::Notify({folder, arrived ? SMailboxChange::kArrived : SMailboxChange::kExpunged, 0, nullptr});
        return true;
    }
    // A temporary index object. OpenDatabase does not reconcile, so only the named files are
    // looked at unless the database had to be made.
    CMailboxIndex index(log);
    QString error;
    CMailboxLock lock(folder);
    // The lock is held across the open and the Apply, so the named files and the rows cannot
    // change in between.
    bool done = lock.IsHeld() && index.OpenDatabase(folder, &error);
    if (!lock.IsHeld())
        error = lock.Error();
    // A database just made has no rows, so a full reconcile gives every file its UID, the named
    // ones among them.
    if (done && index.m_created) {
        // Made again just now: every file of the folder gets its UID, these among them.
        done = index.Reconcile(&error);
    } else if (done) {
        QByteArrayList files;
        if (arrived) {
            for (const QString& name : names)
                files.append(QFile::encodeName(name));
        }
        // Arrivals go as encoded file names to be described; removals go as names for Apply to
        // look up.
        done = index.Apply(files, {}, arrived ? QStringList() : names, &error);
    }
    if (!done && log)
        log(kLogError, QStringLiteral("Mailbox index of %1 not updated: %2").arg(folder, error));
    return done;
}

bool CMailboxIndex::HasIndex(const QString& folder)
{
    // Only the database file counts: an index folder holding just the lock file is no index.
    return QFile::exists(DatabasePath(folder));
}

bool CMailboxIndex::RemoveIndex(const QString& folder)
{
    const QString path = IndexFolder(folder);
    // Also true when the folder was never there.
    return QDir(path).removeRecursively() || !QFile::exists(path);
}
