// The change notifications of mailboxes, within the server's process: whoever changes a mailbox
// (local delivery, a POP3 deletion, an IMAP session's STORE or EXPUNGE, a reconcile that found
// files come or go) announces it here once the change is committed, and every session that
// subscribed to that mailbox is called on its own thread. The call says only what kind of change
// happened and up to which modification sequence; the session asks its CMailboxIndex for the
// details (ChangesSince), so calls may be merged or come late without anything being missed.
//
// Mailboxes are told apart by their folder's absolute, cleaned path (Key), so that every part
// of the server names the same mailbox the same way.
//
// Thread use: Notify from any thread; a subscription is made, used and destroyed on the thread
// of its receiver, where its handler runs as a queued call of the receiver's event loop.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

struct SMailboxChange
{
    enum Kind : quint32 {
        kArrived = 1u << 0,   // new messages (EXISTS)
        kExpunged = 1u << 1,  // messages removed (EXPUNGE)
        kFlags = 1u << 2,     // flags or keywords changed (FETCH FLAGS)
        // The index was made again with a new UIDVALIDITY: every UID a session holds is void,
        // and so is its open index object; it reopens the mailbox or ends (RFC 3501, 2.3.1.1).
        kRebuilt = 1u << 3,
    };
    QString folder;                 // Key() of the mailbox
    quint32 kinds = 0;              // Kind bits
    qint64 modseq = 0;              // the mailbox's highest modseq after the change; 0: unknown
    const void* source = nullptr;   // who made the change (CMailboxIndex's source), or null
};

using MailboxChangeHandler = std::function<void(const SMailboxChange& change)>;

class CMailboxEvents
{
public:
    // The name a mailbox folder is known by here.
    static QString Key(const QString& folder);

    // Announces `change` (its folder is turned into its Key) to every subscriber of that
    // mailbox: each handler is queued to its receiver's thread. Never waits for a handler.
    static void Notify(SMailboxChange change);
};

// A subscription to the changes of one mailbox, for as long as the object lives.
class CMailboxSubscription
{
public:
    // `handler` runs on `receiver`'s thread for every change of `folder` announced after this
    // returns, until the subscription is destroyed: a call queued before that but not yet run
    // is dropped then. `receiver` must outlive the subscription (make the subscription a member
    // of the receiver, or of something it owns).
    CMailboxSubscription(const QString& folder, QObject* receiver, MailboxChangeHandler handler);
    ~CMailboxSubscription();
    CMailboxSubscription(const CMailboxSubscription&) = delete;
    CMailboxSubscription& operator=(const CMailboxSubscription&) = delete;

    const QString& Folder() const { return m_folder; }

    struct SEntry;

private:
    QString m_folder;
    std::shared_ptr<SEntry> m_entry;
};
