// The IMAP4rev1 session of one connection (RFC 3501, with RFC 9051 where it only clarifies):
// the states Not Authenticated, Authenticated and Selected, one command table, the reply
// writer (untagged data, then the tagged completion), and the updates a selected session gets
// when the mailbox changes: EXISTS, EXPUNGE and FETCH FLAGS, never an EXPUNGE during FETCH,
// STORE or SEARCH (section 7.4.1).
//
// The command handlers are grouped in files by family: imap_cmd_session.cpp (capability,
// login, STARTTLS, ENABLE, ID), imap_cmd_mailbox.cpp (select, list, status, expunge),
// imap_cmd_fetch.cpp, imap_cmd_store.cpp, imap_cmd_search.cpp and imap_cmd_idle.cpp.
//
// Thread use: created, used and destroyed on its session thread.
#pragma once

#include "net/accept_gate.h"
#include "net/session_connection.h"
#include "net/state_set.h"
#include "imap/imap_command_reader.h"
#include "imap/imap_mailbox.h"
#include "imap/imap_message_text.h"
#include "imap/imap_parser.h"

#include <QDateTime>
#include <memory>

class QTimer;

class CImapConnection : public CSessionConnection
{
    Q_OBJECT
public:
    enum class State {
        NotAuthenticated,   // after the greeting
        Authenticated,      // after LOGIN or AUTHENTICATE
        Selected,           // after SELECT or EXAMINE
        Logout,             // after LOGOUT: nothing more is taken
    };

    // An IDLE ends at the session's time-out, but not before this (RFC 2177: clients renew it
    // every 29 minutes).
    static constexpr int kMinIdleSeconds = 30 * 60;
    // Bytes a session holds of received input while it cannot take them (a deferred reply).
    static constexpr qsizetype kMaxHeldInput = 64 * 1024;

    CImapConnection(CSessionThread* thread, const CSessionPackage& package);
    ~CImapConnection() override;

    // What the plain-text port answers a connection refused at accept (RFC 3501 section 7.1.5).
    static SRefusalReplies Refusals()
    {
        return {"* BYE Too many users", "* BYE Forbidden", "* BYE Too many failed logins from your address"};
    }

protected:
    QByteArray Protocol() const override { return "IMAP"; }
    QByteArray Greeting() const override;
    // Every received byte goes to the command reader: literals are not lines.
    bool IsRawInput() const override { return true; }
    void ConsumeRaw(QByteArrayView bytes) override;
    // Takes the commands the reader has whole (also after a deferred reply was sent).
    void ProcessCommand() override;
    void ProcessLines() override { ProcessCommand(); }
    QString ReplyLogText(const QByteArray& reply) const override;
    void OnSessionEnd() override;

private:
    // What a command may let through of the updates waiting for the session.
    enum class EUpdates {
        All,          // EXISTS, EXPUNGE and flag changes
        NoExpunge,    // FETCH, STORE, SEARCH: nothing, as the message numbers must hold
    };
    struct Command
    {
        const char* name;          // upper case; "UID FETCH" for the UID form
        CStateSet<State> states;
        EUpdates updates;
        void (CImapConnection::*handler)(const SImapCommand& command);
    };
    static const Command kCommands[];

    // imap_cmd_session.cpp
    void DoCapability(const SImapCommand& command);
    void DoNoop(const SImapCommand& command);
    void DoLogout(const SImapCommand& command);
    void DoStartTls(const SImapCommand& command);
    void DoLogin(const SImapCommand& command);
    void DoAuthenticate(const SImapCommand& command);
    void DoEnable(const SImapCommand& command);
    void DoId(const SImapCommand& command);
    // The client's answer to AUTHENTICATE's continuation request.
    void TakeSaslResponse(const QByteArray& line);
    // Checks a user and password and moves to Authenticated, or answers the failure.
    void FinishLogin(const QByteArray& tag, const QByteArray& user, const QByteArray& password);
    QByteArray Capabilities() const;

    // imap_cmd_mailbox.cpp
    void DoSelect(const SImapCommand& command);
    void DoStatus(const SImapCommand& command);
    void DoList(const SImapCommand& command);
    void DoNamespace(const SImapCommand& command);
    void DoCheck(const SImapCommand& command);
    void DoClose(const SImapCommand& command);
    void DoUnselect(const SImapCommand& command);
    void DoExpunge(const SImapCommand& command);
    // Opens the user's INBOX index when it is not open; false (answered) when it cannot be.
    bool OpenMailbox(const QByteArray& tag);
    // Leaves the Selected state; `expunge` removes the \Deleted messages first (CLOSE).
    void Unselect(bool expunge);
    // Removes the \Deleted messages among `uids` (all when empty) and sends their EXPUNGEs.
    bool ExpungeDeleted(const QByteArray& tag, const SequenceSet* uids);

    // imap_cmd_fetch.cpp
    void DoFetch(const SImapCommand& command);
    // imap_cmd_store.cpp
    void DoStore(const SImapCommand& command);
    // imap_cmd_search.cpp
    void DoSearch(const SImapCommand& command);
    // imap_cmd_idle.cpp
    void DoIdle(const SImapCommand& command);
    void TakeIdleLine(const QByteArray& line);
    void OnIdleTick();

    // The indexes (zero-based) of the messages a sequence set names: by message number, or by
    // UID for the UID commands (RFC 3501 section 6.4.8: a UID range names the UIDs in use in
    // it; "*" the highest). False when the set is not valid.
    bool ResolveSet(QByteArrayView text, bool byUid, QList<int>* indexes) const;

    // Runs one command (the reader's text).
    void RunCommand(const QByteArray& text);
    // Asks the index what changed since the session last looked and tells the client: EXPUNGE
    // for messages gone, EXISTS for new ones, FETCH FLAGS for changed flags.
    void SendUpdates();
    // The mailbox changed (a notification): an IDLE session hears of it now. A rebuilt index
    // voids the UIDs a selected session holds: it ends (RFC 3501 section 2.3.1.1).
    void OnMailboxChanged(bool rebuilt);

    // The reply writer. Untagged data and continuation requests are queued and go out with
    // the tagged completion, or when the queue is large.
    void Untagged(const QByteArray& text);
    void Tagged(const QByteArray& tag, const QByteArray& text);
    void Continuation(const QByteArray& text);
    // Queues bytes without a log line (the text of a message in a FETCH response).
    bool QueueBytes(const char* data, qsizetype size);
    // Sends what is queued. False when the session ended.
    bool Flush();
    void LogCommand(const SImapCommand& command, const QByteArray& text);

    CImapCommandReader m_reader;
    State m_state = State::NotAuthenticated;
    QByteArray m_user;
    std::unique_ptr<CImapMailbox> m_mailbox;
    QList<SImapMessage> m_messages;   // the selected mailbox as this session last told it
    bool m_readOnly = false;          // EXAMINE
    bool m_changed = false;           // a notification came and was not looked at yet
    bool m_mailboxRebuilt = false;    // the open index object is void; reopen before use
    QByteArray m_saslTag;             // AUTHENTICATE waits for the client's response
    QByteArray m_idleTag;             // IDLE is on
    qint64 m_idleSince = 0;
    QTimer* m_idleTimer = nullptr;
    QByteArray m_out;                 // reply bytes not sent yet
    QByteArray m_readPiece;           // file text read for a FETCH response
    bool m_inCommand = false;         // RunCommand is on the stack
};
