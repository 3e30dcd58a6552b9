// The POP3 session of one connection (RFC 1939): the AUTHORIZATION and TRANSACTION states, the
// command table, STLS (RFC 2595), the snapshot of the user's mailbox taken at login, and the
// removal of the messages marked with DELE when the client ends the session with QUIT.
//
// Thread use: created, used and destroyed on its session thread.
#pragma once

#include "net/session_connection.h"
#include "net/state_set.h"
#include "pop3/pop3_message_file.h"
#include "pop3/pop3_message_list.h"
#include "pop3/pop3_message_text.h"
#include "pop3/served_message.h"

class CPop3Connection : public CSessionConnection
{
    Q_OBJECT
public:
    // The protocol state (RFC 1939). The UPDATE state is QUIT's own work.
    enum class State {
        Authorization,   // after the greeting: USER, PASS, CAPA, QUIT
        Transaction,     // after a successful PASS: every command
    };

    using CSessionConnection::CSessionConnection;

    // What a connection refused at accept is told before it is closed.
    static SRefusalReplies Refusals()
    {
        return {"-ERR too many users", "-ERR forbidden",
                "-ERR Too many failed logins from your address"};
    }

protected:
    QByteArray Protocol() const override { return "POP3"; }
    QByteArray Greeting() const override { return "+OK Larkspan Mail Server ready"; }
    void ProcessCommand() override;
    QString CommandLogText(const QByteArray& verb, const QByteArray& argument) const override;
    QString ReplyLogText(const QByteArray& reply) const override;
    // Marks are dropped, not carried out: only QUIT deletes (RFC 1939, section 6).
    void OnSessionEnd() override;

private:
    struct Command;
    static const Command kCommands[];

    // Command handlers, one per verb of the table.
    void DoUser(const QByteArray& argument);
    void DoPass(const QByteArray& argument);
    void DoCapa(const QByteArray& argument);
    void DoStls(const QByteArray& argument);
    void DoQuit(const QByteArray& argument);
    void DoStat(const QByteArray& argument);
    void DoList(const QByteArray& argument);
    void DoUidl(const QByteArray& argument);
    void DoRetr(const QByteArray& argument);
    void DoTop(const QByteArray& argument);
    void DoDele(const QByteArray& argument);
    void DoLast(const QByteArray& argument);
    void DoRset(const QByteArray& argument);
    void DoNoop(const QByteArray& argument);

    // Replaces the message list with a fresh snapshot of the user's mailbox folder.
    void BuildMessageList();
    // Deletes the files of the marked messages (logging each) and empties the list. False when
    // a marked file could not be removed (logged at error level).
    bool DeleteMarkedMessages();
    // The index named by a RETR, TOP, LIST or UIDL argument when that message may be used;
    // otherwise -1, after the refusal was sent.
    int UsableMessage(QByteArrayView argument);
    // LIST and UIDL: without an argument "+OK <title>" and a line "<number> <value>" for every
    // message not marked; with one, "+OK <number> <value>" for the message it names.
    void SendListing(const QByteArray& argument, const QByteArray& title,
                     QByteArray (*value)(const CPop3Message&));
    // Opens the message file for RETR and TOP and reads where its served text begins, or
    // answers that there is no such message.
    bool OpenMessageFile(int index, CPop3MessageFile& file, SServedMessage* served);
    // Sends a multi-line reply of `head`, the text that `body` produces (reading the file
    // through the given piece buffer of kTextPiece bytes), and `tail`, with CR LF after it, and
    // logs it in short (m_sendingMessage is set meanwhile). False when the session ends
    // instead: the peer went away, or the file could not be read to its end.
    using BodyWriter = std::function<TextResult(const TextSink& sink, char* piece)>;
    bool SendMessageReply(const QString& path, const QByteArray& head, const BodyWriter& body,
                          const QByteArray& tail);
    // Queues reply bytes, sending them in large pieces.
    bool QueueReplyBytes(const char* data, qsizetype size);

    int m_highestRetrieved = 0;         // zero-based index of the highest message sent by RETR
    QList<CPop3Message> m_messages;
    QByteArray m_user;
    State m_state = State::Authorization;
    bool m_sendingMessage = false;      // a RETR or TOP text is on its way: logged short
    QByteArray m_readPiece;             // file text read for a message reply
    QByteArray m_pending;               // reply bytes not sent yet (a message reply only)
    QByteArray m_replyHead;             // the first bytes of the message reply, for the log
};
