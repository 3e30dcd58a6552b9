// The index of one mailbox folder: what IMAP needs and a folder of message files lacks. Per
// mailbox UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ; per message its UID, file name, flags and
// keywords, internal date (the file's arrival), size as served and modification sequence. The
// size is that of the text a client reads (served_message.h: StreamClientText, what POP3 serves
// with its dot-stuffing undone), so that RFC822.SIZE equals the octets of BODY[].
//
// How it works
// - One SQLite database per mailbox folder, in WAL mode, in the subfolder ".index" of the
//   mailbox folder beside the mailbox lock (mailbox_lock.h). POP3 lists only the regular files
//   directly in the folder, so it never sees any of it. The message files are never renamed or
//   edited: flags and keywords live only here.
// - The folder says which messages exist, the index what their UIDs and flags are. Open() and
//   Reconcile() bring the two together: files the index does not know get the next UIDs in
//   arrival order (modification time, then name, the order POP3 numbers them in); rows whose
//   file is gone become expunges. UIDNEXT only grows, so a UID is never given twice.
// - Nothing read is trusted blindly: an index that cannot be read or does not hold together (a
//   failed integrity check, missing mailbox values, a UID at or beyond UIDNEXT, a name twice) is
//   rebuilt from the folder with a new UIDVALIDITY, and one warning line says so.
// - Every change is one transaction, committed with a flush: once a call returned true the
//   change survives a crash or kill -9. Adding and removing messages happens under the mailbox
//   lock, which local delivery and POP3's deletions take as well; flag changes rely on the
//   database's own locking.
// - An expunge deletes the file first and the row after it. A crash between the two leaves a
//   row without its file, which the next reconcile expunges; an expunged message never returns.
// - Each change is announced through CMailboxEvents (mailbox_events.h) once it is committed, so
//   that every session on the mailbox learns of it without looking at the folder. Local
//   delivery and POP3 use the two static Note...() functions for the same.
// - Modification sequences: one counter per mailbox; every transaction that changes messages
//   raises it by one and gives the new value to each message it changed (and to each UID it
//   expunged, which is kept for the sessions that still know it).
//
// Thread use: an object belongs to the thread that made it (a session opens its own; a SQLite
// connection is not shared). Any number of objects, in threads or processes, may have the same
// mailbox open at once.
#pragma once

#include "base/server_events.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct sqlite3;

// The system flags a message keeps (RFC 3501, section 2.3.2), as bits. \Recent is not kept: it
// belongs to a session.
enum EMessageFlag : quint32 {
    kFlagSeen = 1u << 0,
    kFlagAnswered = 1u << 1,
    kFlagFlagged = 1u << 2,
    kFlagDeleted = 1u << 3,
    kFlagDraft = 1u << 4,
};
inline constexpr quint32 kAllMessageFlags = 0x1f;

struct SIndexedMessage
{
    quint32 uid = 0;
    QString fileName;              // the name in the mailbox folder (no folder part)
    quint32 flags = 0;             // EMessageFlag bits
    QList<QByteArray> keywords;    // as the client gave them, each once, in the order first set
    qint64 internalDate = 0;       // seconds since 1970 (UTC): the file's modification time
    qint64 size = 0;               // octets of BODY[] and RFC822.SIZE (ClientTextSize)
    qint64 modseq = 0;             // the modification sequence of the last change
};

struct SMailboxStatus
{
    quint32 uidValidity = 0;
    quint32 uidNext = 1;
    qint64 highestModseq = 0;
    qint64 messages = 0;
    qint64 unseen = 0;             // messages without \Seen
};

// How StoreFlags applies its flags and keywords (RFC 3501, section 6.4.6).
enum class EFlagStore { Add, Remove, Replace };

class CMailboxIndex
{
public:
    // Lines (the warning of a rebuild, failures) go to `log` at error level.
    explicit CMailboxIndex(LogSink log);
    ~CMailboxIndex();
    CMailboxIndex(const CMailboxIndex&) = delete;
    CMailboxIndex& operator=(const CMailboxIndex&) = delete;

    // Opens the index of the mailbox folder `folder` (it must exist), creating or rebuilding it
    // where needed, and reconciles it with the folder. False only when the index can neither be
    // used nor made (an unwritable folder, a full disk): `error` says why, and the object stays
    // closed. `source` is what the changes this object makes are announced with
    // (SMailboxChange::source), so that a session can tell its own changes from others'.
    bool Open(const QString& folder, QString* error, const void* source = nullptr);
    bool IsOpen() const { return m_db != nullptr; }
    const QString& Folder() const { return m_folder; }
    // The full path of a message file of this mailbox.
    QString MessagePath(const QString& fileName) const;

    // Looks at the folder again: new files get UIDs, vanished ones are expunged (and announced).
    // Costs a walk of the folder; Open does it, and a session does it where RFC 3501 lets new
    // mail show (SELECT, NOOP, CHECK) only when it has reason to think the folder changed
    // behind the server's back. Deliveries and deletions by this server are announced anyway.
    bool Reconcile(QString* error);

    // The mailbox's values as committed now.
    bool Status(SMailboxStatus* status, QString* error) const;
    // Every message, by ascending UID.
    bool Messages(QList<SIndexedMessage>* messages, QString* error) const;
    // What changed after modification sequence `since`: the messages that are new or changed
    // (by ascending UID) and the UIDs expunged since (ascending). A session keeps the highest
    // modseq it has seen and asks this when it is told of a change.
    bool ChangesSince(qint64 since, QList<SIndexedMessage>* changed, QList<quint32>* expunged,
                      QString* error) const;

    // Adds, removes or replaces flags and keywords of the messages `uids` (UIDs not in the
    // index are skipped). `changed` gets the messages whose flags or keywords did change, with
    // their new values and the one new modseq; messages already as asked keep their modseq.
    // True once the change is committed; then it is announced.
    bool StoreFlags(const QList<quint32>& uids, EFlagStore mode, quint32 flags,
                    const QList<QByteArray>& keywords, QList<SIndexedMessage>* changed,
                    QString* error);

    // Removes the messages `uids`, file and row, under the mailbox lock. `removed` gets the
    // UIDs that are gone (those whose file was already gone too); a file that cannot be deleted
    // keeps its row and is logged, and the call still returns true for the others. False when
    // the lock or the transaction fails.
    bool Expunge(const QList<quint32>& uids, QList<quint32>* removed, QString* error);

    // For writers that add or delete message files themselves (local delivery, POP3): records
    // the files `names` of `folder` as arrived (they get the next UIDs, in the order given,
    // unless the index knows them already) or as deleted, under the mailbox lock, and announces
    // the change. A folder without an index is only announced and gets none: the first Open
    // builds it from the folder. False (logged) when the index could not be changed; the next
    // Open reconciles it then. Call after the files are in place or gone.
    static bool NoteArrivals(const QString& folder, const QStringList& names, const LogSink& log);
    static bool NoteRemovals(const QString& folder, const QStringList& names, const LogSink& log);
    // True when `folder` has an index (a writer that deletes files holds the mailbox lock across
    // the deletion and NoteRemovals then).
    static bool HasIndex(const QString& folder);

    // Deletes the index of `folder` (the ".index" subfolder with everything in it), for the
    // removal of a mailbox. True when nothing of it is left.
    static bool RemoveIndex(const QString& folder);

    // The name of the subfolder that holds the index and the lock file.
    static constexpr char kIndexFolderName[] = ".index";

private:
    enum class EState { Usable, Fresh, Broken, Failed };

    void Close();
    void Log(const QString& text) const;
    // Opens (making or rebuilding where needed) without looking at the folder's files.
    bool OpenDatabase(const QString& folder, QString* error);
    // Connects to the database file and judges it: Failed is a failure of the machine, which a
    // rebuild would not mend.
    EState Connect(QString* problem);
    static bool IsFatal(int code);
    bool Check(QString* problem);
    bool ReadStatus(SMailboxStatus* status, QString* error) const;
    bool Create(quint32 oldValidity, QString* error);
    // Makes the database afresh, `broken` when one was there and is dropped (for `problem`):
    // one warning line, a greater UIDVALIDITY, and sessions told. Under the mailbox lock.
    bool Remake(bool broken, const QString& problem, QString* error);
    // True when the rows name exactly the message files of the folder, each once.
    bool HoldsTheFolder() const;
    // One transaction: rows for the files `arrived` (names the index knows are skipped), and
    // the rows of `vanishedUids` and `vanishedNames` moved to the expunged ones; announced.
    bool Apply(const QByteArrayList& arrived, const QList<quint32>& vanishedUids,
               const QStringList& vanishedNames, QString* error, QList<quint32>* removed = nullptr);
    static bool Note(const QString& folder, const QStringList& names, bool arrived, const LogSink& log);

    LogSink m_log;
    QString m_folder;
    const void* m_source = nullptr;
    sqlite3* m_db = nullptr;
    mutable qint64 m_uidNext = 1;      // as last read; up to 2^32 once every UID was given
    quint32 m_brokenValidity = 0;      // the UIDVALIDITY an index judged broken still held
    bool m_created = false;            // this object made the database
};
