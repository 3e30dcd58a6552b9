/*
 * Serves the POP3 commands of one session, using the session base's PrepareCommand, SendReply,
 * SendData and StartTls. ProcessCommand looks the verb up in kCommands and calls its handler only
 * in a listed state. A successful PASS switches to Transaction and snapshots the mailbox into
 * m_messages; STAT, LIST, UIDL, RETR, TOP, DELE and RSET work on that snapshot and its deleted
 * marks, and only QUIT removes files. RETR and TOP stream a message file through SendMessageReply
 * and QueueReplyBytes, which batch output in m_pending and keep its first bytes in m_replyHead for
 * the log.
 */
#include "pop3/pop3_connection.h"

#include "accounts/mail_folders.h"
#include "net/session_host.h"
#include "pop3/pop3_message_file.h"
#include "pop3/served_message.h"

#include <QFile>

#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
using State = CPop3Connection::State;

constexpr CStateSet<State> kAnyState{State::Authorization, State::Transaction};
constexpr CStateSet<State> kAfterLogin{State::Transaction};
constexpr CStateSet<State> kBeforeLogin{State::Authorization};

constexpr char kNotValidInState[] = "-ERR Command not valid in this state";
constexpr char kNoSuchMessage[] = "-ERR no such message";
constexpr char kEncryptionRequired[] = "-ERR Encryption required";
// How many leading bytes of a message reply reach the log; ReplyLogText cuts there and adds "...".
constexpr qsizetype kLoggedReplyLength = 100;
} // namespace

// One row of kCommands: a verb, the states that accept it, and the member called with the rest of
// the line.
struct CPop3Connection::Command
{
    const char* verb;          // upper case, as PrepareCommand gives it
    CStateSet<State> states;   // the states in which the verb is taken
    void (CPop3Connection::*handler)(const QByteArray& argument);
};

// The command table. Any command not allowed before login is refused alike, known or not.
const CPop3Connection::Command CPop3Connection::kCommands[] = {
    {"USER", kBeforeLogin, &CPop3Connection::DoUser},
    {"PASS", kBeforeLogin, &CPop3Connection::DoPass},
    {"CAPA", kAnyState, &CPop3Connection::DoCapa},
    {"STLS", kBeforeLogin, &CPop3Connection::DoStls},
    {"QUIT", kAnyState, &CPop3Connection::DoQuit},
    {"STAT", kAfterLogin, &CPop3Connection::DoStat},
    {"LIST", kAfterLogin, &CPop3Connection::DoList},
    {"UIDL", kAfterLogin, &CPop3Connection::DoUidl},
    {"RETR", kAfterLogin, &CPop3Connection::DoRetr},
    {"TOP", kAfterLogin, &CPop3Connection::DoTop},
    {"DELE", kAfterLogin, &CPop3Connection::DoDele},
    {"LAST", kAfterLogin, &CPop3Connection::DoLast},
    {"RSET", kAfterLogin, &CPop3Connection::DoRset},
    {"NOOP", kAfterLogin, &CPop3Connection::DoNoop},
};

void CPop3Connection::ProcessCommand()
{
    QByteArray verb, argument;
    // A false result ends the work here without any reply from this method.
    if (!PrepareCommand(&verb, &argument))
        return;
    // An exact byte comparison against the upper-case verbs of the table.
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&verb](const Command& c) { return verb == c.verb; });
    // A zero byte has no place in a command; the line is answered like an unknown command and
    // never taken apart (a user name or password cut at it would not be what the client sent).
    const bool known = command != std::end(kCommands) && !verb.contains('\0')
                       && !argument.contains('\0');
    // After login, an unknown or NUL-holding line gets "not implemented"; before login it gets the
    // same "not valid in this state" answer as a known verb used too early.
    if (!known && m_state != State::Authorization) {
        SendReply("-ERR Command not implemented.");
        return;
    }
    // A known verb in the wrong state, for example STAT before PASS or USER after it.
    if (!known || !command->states.Contains(m_state)) {
        SendReply(kNotValidInState);
        return;
    }
    (this->*command->handler)(argument);
}

QString CPop3Connection::ReplyLogText(const QByteArray& reply) const
{
    // While a message is being sent the reply head holds message text, so only its first 100 bytes
    // are logged, followed by "...".
    if (m_sendingMessage)
        return QString::fromLatin1(reply.left(kLoggedReplyLength)) + QStringLiteral("...");
    return CSessionConnection::ReplyLogText(reply);
}

void CPop3Connection::OnSessionEnd()
{
    // DeleteMarkedMessages clears the list after QUIT, so marks are counted here only when the
    // session ended some other way; their files stay.
    const auto marked = std::count_if(m_messages.begin(), m_messages.end(),
                                      [](const CPop3Message& m) { return m.deleted; });
    if (marked > 0)
        PostLog(QStringLiteral("Session ended without QUIT: %1 message(s) marked as deleted kept.")
                    .arg(marked));
    m_messages.clear();
}

QString CPop3Connection::CommandLogText(const QByteArray& verb, const QByteArray& argument) const
{
    // The password never reaches the log; the comparison is exact, so it depends on the verb
    // already being upper case.
    if (verb == "PASS")
        return QStringLiteral("PASS ****");
    return CSessionConnection::CommandLogText(verb, argument);
}

void CPop3Connection::DoUser(const QByteArray& argument)
{
    if (IsLoginForbidden()) {
        SendReply(kEncryptionRequired);
        return;
    }
    // A later USER simply replaces the name; nothing is checked until PASS.
    m_user = argument;
    SendReply("+OK");
}

void CPop3Connection::DoPass(const QByteArray& argument)
{
    if (IsLoginForbidden()) {
        SendReply(kEncryptionRequired);
        return;
    }
    // PASS without an earlier USER, or after STLS has cleared it, is out of order.
    if (m_user.isEmpty()) {
        SendReply(kNotValidInState);
        return;
    }
    // Name and password are taken as UTF-8. On failure the state stays Authorization, so the
    // client may try again.
    if (!Host()->Authenticate(QString::fromUtf8(m_user), QString::fromUtf8(argument))) {
        ReplyToFailedLogin("-ERR login failed", "-ERR Too many failed logins");
        return;
    }
    // The snapshot is taken before the client hears that it is in (RFC 1939, section 4).
    m_state = State::Transaction;
    BuildMessageList();
    SendReply("+OK authentication successful");
}

void CPop3Connection::DoCapa(const QByteArray&)
{
    // STLS is listed only while IsTlsOffered holds; both variants form one multi-line reply ending
    // in a "." line.
    SendReply(IsTlsOffered() ? "+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\nSTLS\r\n."
                             : "+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n.");
}

void CPop3Connection::DoStls(const QByteArray&)
{
    if (IsTlsActive()) {
        SendReply("-ERR Command not permitted when TLS active");
        return;
    }
    // When StartTls returns false the session has not switched to TLS, and the user name is kept.
    if (!StartTls("+OK Begin TLS negotiation", "-ERR TLS not available"))
        return;
    // RFC 2595 section 4: a user name given in plain text is forgotten with everything else.
    m_user.clear();
}

void CPop3Connection::DoQuit(const QByteArray&)
{
    // The UPDATE state (RFC 1939, section 6): only here do marked messages go. A message that
    // could not be removed (another session took it first) makes the answer an error, as RFC
    // 2449 section 8 suggests.
    if (DeleteMarkedMessages())
        SendReply("+OK session ended");
    else
        SendReply("-ERR some deleted messages not removed");
    // The connection is closed whichever reply was sent, so a client that gets -ERR is still
    // disconnected.
    CloseSocket();
    EndSession();
}

void CPop3Connection::DoStat(const QByteArray&)
{
    // Marked messages are left out of both numbers: messages of 100, 200 and 300 octets with the
    // second marked give "+OK 2 400".
    qint64 count = 0, octets = 0;
    for (const CPop3Message& message : std::as_const(m_messages)) {
        if (!message.deleted) {
            ++count;
            octets += message.size;
        }
    }
    SendReplyF("+OK %lld %lld", count, octets);
}

int CPop3Connection::UsableMessage(QByteArrayView argument)
{
    // The result is a 0-based index into m_messages; -1 comes only after the error reply has been
    // sent, so callers just return.
    const int index = MessageIndex(m_messages, argument);
    if (index < 0) {
        SendReply(kNoSuchMessage);
        return -1;
    }
    if (m_messages[index].deleted) {
        // Replies use the 1-based number: index 2 is reported as message 3.
        SendReplyF("-ERR message %d is marked as del", index + 1);
        return -1;
    }
    return index;
}

void CPop3Connection::SendListing(const QByteArray& argument, const QByteArray& title,
                                  QByteArray (*value)(const CPop3Message&))
{
    // With no argument every unmarked message gets a line under its original number, so with
    // message 2 marked the lines read 1 and 3, and the listing ends with a lone "." line.
    if (argument.isEmpty()) {
        QByteArray reply = "+OK " + title + "\r\n";
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (!m_messages[i].deleted)
                reply += QByteArray::number(i + 1) + ' ' + value(m_messages[i]) + "\r\n";
        }
        SendReply(reply + '.');
        return;
    }
    const int index = UsableMessage(argument);
    if (index >= 0)
        SendReply("+OK " + QByteArray::number(index + 1) + ' ' + value(m_messages[index]));
}

void CPop3Connection::DoList(const QByteArray& argument)
{
    SendListing(argument, "scan listing follows",
                [](const CPop3Message& m) { return QByteArray::number(m.size); });
}

void CPop3Connection::DoUidl(const QByteArray& argument)
{
    SendListing(argument, "unique-id listing follows",
                [](const CPop3Message& m) { return m.uniqueId; });
}

void CPop3Connection::DoRetr(const QByteArray& argument)
{
    const int index = UsableMessage(argument);
    CPop3MessageFile file;
    SServedMessage served;
    // Both failures have already been answered, by UsableMessage or by OpenMessageFile, so this
    // just returns.
    if (index < 0 || !OpenMessageFile(index, file, &served))
        return;
    const QByteArray head =
        "+OK " + QByteArray::number(ServedSize(file.Fd(), file.Size(), served)) + " octets\r\n";
    const bool sent = SendMessageReply(
        m_messages[index].path, head,
        [&file, &served](const TextSink& sink, char* piece) {
            // Streams in pieces of kTextPiece bytes through the session's reused read buffer.
            return StreamServedText(file.Fd(), file.Size(), served, sink, piece, kTextPiece);
        },
        "\r\n.");
    // Only a complete send counts for LAST; the largest 0-based index retrieved is kept.
    if (sent)
        m_highestRetrieved = std::max(m_highestRetrieved, index);
}

void CPop3Connection::DoTop(const QByteArray& argument)
{
    // "TOP n m": without the blank there is no message number (n reads as 0).
    const qsizetype blank = argument.indexOf(' ');
    // "TOP 3 10" splits into number "3" and 10 lines; "TOP 3" has no blank and gives an empty
    // number and 0 lines.
    const QByteArrayView number = blank < 0 ? QByteArrayView() : QByteArrayView(argument).first(blank);
    const int lines = blank < 0 ? 0 : ParseNumber(QByteArrayView(argument).sliced(blank + 1));
    const int index = UsableMessage(number);
    CPop3MessageFile file;
    SServedMessage served;
    if (index < 0 || !OpenMessageFile(index, file, &served))
        return;
    SendMessageReply(
        m_messages[index].path, "+OK\r\n",
        [&file, &served, lines](const TextSink& sink, char* piece) {
            // The start offset and return path come from ReadServedMessage in OpenMessageFile.
            return StreamTopText(file.Fd(), served.start, file.Size(), served.returnPath, lines,
                                 sink, piece, kTextPiece);
        },
        ".");
}

bool CPop3Connection::OpenMessageFile(int index, CPop3MessageFile& file, SServedMessage* served)
{
    // A file that went away since the list was made answers like a number that does not exist.
    if (file.Open(m_messages[index].path) && ReadServedMessage(file.Fd(), file.Size(), served))
        return true;
    SendReply(kNoSuchMessage);
    return false;
}

void CPop3Connection::DoDele(const QByteArray& argument)
{
    const int index = MessageIndex(m_messages, argument);
    if (index < 0) {
        SendReply(kNoSuchMessage);
        return;
    }
    if (m_messages[index].deleted) {
        SendReplyF("-ERR message %d already deleted", index + 1);
        return;
    }
    // Only the mark is set; the file is removed at QUIT.
    m_messages[index].deleted = true;
    SendReplyF("+OK message %d marked as deleted", index + 1);
}

void CPop3Connection::DoLast(const QByteArray&)
{
    // m_highestRetrieved is a 0-based index, hence the +1 for the 1-based number.
    SendReplyF("+OK %d", m_highestRetrieved + 1);
}

void CPop3Connection::DoRset(const QByteArray&)
{
    // The marks are cleared, but the snapshot is not rebuilt, so mail delivered since login stays
    // out of the list.
    for (CPop3Message& message : m_messages)
        message.deleted = false;
    m_highestRetrieved = 0;
    SendReply("+OK");
}

void CPop3Connection::DoNoop(const QByteArray&)
{
    SendReply("+OK");
}

void CPop3Connection::BuildMessageList()
{
    // The list is read once per login, from the folder found for the name exactly as the client
    // gave it.
    m_messages = ListMailboxMessages(FindMailboxFolder(Host()->GetMailFolder(), QString::fromUtf8(m_user)));
}

bool CPop3Connection::DeleteMarkedMessages()
{
    bool allRemoved = true;
    // The heading line is logged only when at least one message is marked.
    if (std::any_of(m_messages.begin(), m_messages.end(), [](const CPop3Message& m) { return m.deleted; }))
        PostLog(QStringLiteral("Deleting messages..."));
    for (const CPop3Message& message : std::as_const(m_messages)) {
        if (!message.deleted)
            continue;
        PostLog(QStringLiteral("Deleting ") + message.path + QStringLiteral("..."));
        // A failed removal does not stop the loop; every remaining marked file is still tried.
        if (!QFile::remove(message.path)) {
            PostErrorLog(QStringLiteral("Failed to delete: ") + message.path);
            allRemoved = false;
        }
    }
    // Cleared in every case, so OnSessionEnd afterwards counts nothing.
    m_messages.clear();
    return allRemoved;
}

bool CPop3Connection::SendMessageReply(const QString& path, const QByteArray& head,
                                       const BodyWriter& body, const QByteArray& tail)
{
    // The same probe a reply gets before it is sent.
    if (IsPeerGone())
        return EndAfterFailedSend();
    // Makes ReplyLogText shorten the logged head while this reply is built; every path past this
    // line resets it at the end.
    m_sendingMessage = true;
    // Both buffers are made once per session and kept: a session holds at most these two pieces.
    if (m_readPiece.isEmpty())
        m_readPiece.resize(kTextPiece);
    // Each reply starts with an empty m_pending and m_replyHead; resize(0) keeps their capacity.
    m_pending.resize(0);
    m_pending.reserve(kTextPiece + 64);
    m_replyHead.resize(0);
    const TextSink sink = [this](const char* data, qsizetype size) { return QueueReplyBytes(data, size); };
    // The status line goes through the same sink, so it is batched with the first text bytes and
    // counted in the logged head.
    bool sent = sink(head.constData(), head.size());
    if (sent) {
        const TextResult result = body(sink, m_readPiece.data());
        if (result == TextResult::ReadFailed) {
            // The status line promised the message; a cut-off text must not pass for it.
            PostErrorLog(QStringLiteral("Could not read ") + path);
            CloseSocket();
            EndSession();
        }
        // ReadFailed and any failed send both leave sent false, and the tail is then skipped.
        sent = result == TextResult::Done;
    }
    // The tail plus a final CRLF: RETR's "\r\n." goes out as "\r\n.\r\n", TOP's "." as ".\r\n".
    if (sent && QueueReplyBytes(tail.constData(), tail.size())) {
        m_pending += "\r\n";
        // Everything still pending goes out in one SendData.
        sent = SendData(m_pending.constData(), m_pending.size());
        if (sent)
            PostLog(ReplyLogText(m_replyHead));
    } else {
        sent = false;
    }
    m_pending.resize(0);
    m_sendingMessage = false;
    return sent;
}

bool CPop3Connection::QueueReplyBytes(const char* data, qsizetype size)
{
    // Keeps only the first kLoggedReplyLength bytes: a 30-byte head and then a 4096-byte piece add
    // 30 and then 70.
    if (m_replyHead.size() < kLoggedReplyLength)
        m_replyHead.append(data, std::min(size, kLoggedReplyLength - m_replyHead.size()));
    // With nothing pending, a piece of at least kTextPiece bytes is sent straight from the
    // caller's buffer without a copy.
    if (m_pending.isEmpty() && size >= kTextPiece)
        return SendData(data, size);
    m_pending.append(data, size);
    // Smaller chunks collect until kTextPiece bytes are pending; the whole buffer then goes out at
    // once.
    if (m_pending.size() < kTextPiece)
        return true;
    const bool sent = SendData(m_pending.constData(), m_pending.size());
    m_pending.resize(0);   // keeps the capacity for the next piece
    return sent;
}
