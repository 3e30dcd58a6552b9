// The session's door to a user's INBOX, over the mailbox index (accounts/mailbox_index.h) and
// its change notifications: UIDVALIDITY and UIDNEXT, the messages with their UIDs, flags (as
// IMAP names them, system flags and keywords in one list), arrival times and served sizes, the
// changes a session makes (flags, expunges), and a call when someone else changed the mailbox.
//
// Thread use: one object per IMAP session, used on its thread; the change call comes on that
// thread too (posted to `context`).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// One message as the index knows it.
struct SImapMessage
{
    quint32 uid = 0;
    QString path;                 // the message file
    QList<QByteArray> flags;      // system flags ("\Seen") and keywords, as stored
    qint64 arrival = 0;           // the internal date, seconds since 1970 (UTC)
    qint64 size = 0;              // the octets of BODY[] (what POP3's RETR serves)

    bool HasFlag(QByteArrayView flag) const;
};

// How STORE changes flags (RFC 3501 section 6.4.6).
enum class EFlagChange {
    Replace,   // FLAGS
    Add,       // +FLAGS
    Remove,    // -FLAGS
};

class CMailboxIndex;
class CMailboxSubscription;

class CImapMailbox
{
public:
    CImapMailbox();
    ~CImapMailbox();
    CImapMailbox(const CImapMailbox&) = delete;
    CImapMailbox& operator=(const CImapMailbox&) = delete;

    // Opens the INBOX of `user` under the mail folder. False with `error` when its index cannot
    // be opened.
    bool Open(const QString& mailFolder, const QString& user, QString* error);
    bool IsOpen() const;

    quint32 UidValidity() const;
    // The UID the next message will get (as of the last Load).
    quint32 UidNext() const;

    // The messages now, in UID order. False with `error` when the index cannot be read.
    bool Load(QList<SImapMessage>* messages, QString* error);
    // What changed since the last Load or Changes: messages new or with other flags (in UID
    // order) and UIDs expunged. A change may be told twice; the caller compares.
    bool Changes(QList<SImapMessage>* changed, QList<quint32>* expunged, QString* error);
    // Looks at the folder for files that came or went behind the server's back.
    bool Reconcile(QString* error);
    // Changes the flags of the messages with these UIDs; the messages as they are afterwards
    // (those that are gone are left out). False with `error` when nothing was changed.
    bool StoreFlags(const QList<quint32>& uids, EFlagChange change, const QList<QByteArray>& flags,
                    QList<SImapMessage>* changed, QString* error);
    // Removes the messages with these UIDs (their files and index rows). `removed` holds the
    // UIDs that are gone now. False with `error` when the change failed.
    bool Expunge(const QList<quint32>& uids, QList<quint32>* removed, QString* error);

    // Calls `changed` on `context`'s thread whenever another session, POP3 or delivery changed
    // the mailbox, until Close; `context` must outlive this object or its Close. `rebuilt` is
    // set when the index was made again with a new UIDVALIDITY: every UID known is void, and
    // so is this object (it must be closed and opened again).
    void Watch(QObject* context, std::function<void(bool rebuilt)> changed);
    void Close();

private:
    // Reads the mailbox values into the members; false with `error`.
    bool ReadStatus(QString* error);

    std::unique_ptr<CMailboxIndex> m_index;
    std::unique_ptr<CMailboxSubscription> m_subscription;
    quint32 m_uidValidity = 0;
    quint32 m_uidNext = 1;
    qint64 m_modseq = 0;   // the highest modification sequence told of
};

// The system flags a client may set (RFC 3501 section 2.3.2; \Recent is the server's).
inline const QList<QByteArray> kSystemFlags = {"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"};
// A flag as stored: a system flag in its usual letter case, a keyword as given. Empty when the
// text is no flag a client may store (\Recent, an unknown system flag, a bad character).
QByteArray NormalizedFlag(QByteArrayView flag);
