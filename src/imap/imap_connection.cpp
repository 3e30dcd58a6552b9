/*
 * Runs the IMAP side of one connection. Received bytes go to the command reader, and
 * ProcessCommand takes each whole input from it. A command line goes to a waiting AUTHENTICATE, to
 * a running IDLE or to RunCommand, which parses it, looks it up in kCommands, checks the state and
 * calls the handler. Replies are collected in m_out and sent by Flush, at the latest when a tagged
 * completion is written. A mailbox notification only sets m_changed; SendUpdates compares the
 * index's changes with m_messages, the session's own view, and tells the client the difference.
 */
#include "imap/imap_connection.h"

#include "net/session_host.h"
#include "imap/imap_writer.h"

#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {
using State = CImapConnection::State;

// None of these sets holds Logout; ProcessCommand takes no input in that state anyway.
constexpr CStateSet<State> kAnyState{State::NotAuthenticated, State::Authenticated, State::Selected};
constexpr CStateSet<State> kBeforeLogin{State::NotAuthenticated};
constexpr CStateSet<State> kAfterLogin{State::Authenticated, State::Selected};
constexpr CStateSet<State> kSelected{State::Selected};

// Log lines of replies are cut here, as POP3's message replies are.
constexpr qsizetype kLoggedReplyLength = 100;
// Queued reply bytes are sent once they reach this.
constexpr qsizetype kSendPiece = 64 * 1024;
} // namespace

// The command table: the command, the states it is taken in, what it lets through of the
// mailbox's changes, its handler. A command not in the table is refused alike in every state.
const CImapConnection::Command CImapConnection::kCommands[] = {
    {"CAPABILITY", kAnyState, EUpdates::All, &CImapConnection::DoCapability},
    {"NOOP", kAnyState, EUpdates::All, &CImapConnection::DoNoop},
    {"LOGOUT", kAnyState, EUpdates::All, &CImapConnection::DoLogout},
    {"ID", kAnyState, EUpdates::All, &CImapConnection::DoId},
    {"STARTTLS", kBeforeLogin, EUpdates::All, &CImapConnection::DoStartTls},
    {"LOGIN", kBeforeLogin, EUpdates::All, &CImapConnection::DoLogin},
    {"AUTHENTICATE", kBeforeLogin, EUpdates::All, &CImapConnection::DoAuthenticate},
    {"ENABLE", kAfterLogin, EUpdates::All, &CImapConnection::DoEnable},
    {"SELECT", kAfterLogin, EUpdates::All, &CImapConnection::DoSelect},
    {"EXAMINE", kAfterLogin, EUpdates::All, &CImapConnection::DoSelect},
    {"STATUS", kAfterLogin, EUpdates::All, &CImapConnection::DoStatus},
    {"LIST", kAfterLogin, EUpdates::All, &CImapConnection::DoList},
    {"LSUB", kAfterLogin, EUpdates::All, &CImapConnection::DoList},
    {"NAMESPACE", kAfterLogin, EUpdates::All, &CImapConnection::DoNamespace},
    {"IDLE", kAfterLogin, EUpdates::All, &CImapConnection::DoIdle},
    {"CHECK", kSelected, EUpdates::All, &CImapConnection::DoCheck},
    {"CLOSE", kSelected, EUpdates::All, &CImapConnection::DoClose},
    {"UNSELECT", kSelected, EUpdates::All, &CImapConnection::DoUnselect},
    {"EXPUNGE", kSelected, EUpdates::All, &CImapConnection::DoExpunge},
    {"UID EXPUNGE", kSelected, EUpdates::All, &CImapConnection::DoExpunge},
    {"FETCH", kSelected, EUpdates::NoExpunge, &CImapConnection::DoFetch},
    {"UID FETCH", kSelected, EUpdates::All, &CImapConnection::DoFetch},
    {"STORE", kSelected, EUpdates::NoExpunge, &CImapConnection::DoStore},
    {"UID STORE", kSelected, EUpdates::All, &CImapConnection::DoStore},
    {"SEARCH", kSelected, EUpdates::NoExpunge, &CImapConnection::DoSearch},
    {"UID SEARCH", kSelected, EUpdates::All, &CImapConnection::DoSearch},
};

CImapConnection::CImapConnection(CSessionThread* thread, const CSessionPackage& package)
    : CSessionConnection(thread, package)
{
}

CImapConnection::~CImapConnection() = default;

QByteArray CImapConnection::Greeting() const
{
    return "* OK [CAPABILITY " + Capabilities() + "] Larkspan Mail Server ready";
}

void CImapConnection::ConsumeRaw(QByteArrayView bytes)
{
    m_reader.Feed(bytes);
    // The reader keeps bytes it cannot hand out yet, such as while a reply is deferred, so the
    // limit is the held input plus one longest line: 64 KiB plus kMaxLineLength.
    if (m_reader.Buffered() > kMaxHeldInput + CImapCommandReader::kMaxLineLength) {
        // Only a client that sends on and on while its failed login is being answered gets here.
        PostLog(QStringLiteral("Buffer overflow: DOS attack?"));
        CloseSocket();
        EndSession();
        // Returning here keeps ProcessCommand from running on a session that has ended.
        return;
    }
    ProcessCommand();
}

void CImapConnection::ProcessCommand()
{
    CImapCommandReader::SInput input;
    // The loop stops on a deferred reply and leaves the rest in the reader, which is why
    // ProcessCommand is called again once that reply has been sent.
    while (!IsEnding() && !IsReplyDeferred() && m_state != State::Logout && m_reader.Next(&input)) {
        TouchActivity();
        switch (input.kind) {
        case CImapCommandReader::SInput::EKind::Continue:
            // RFC 3501 section 7.5: the client may send the literal's octets now.
            Continuation("Ready for literal data");
            // Continuation only queues, and the client waits for the "+" line before it sends the
            // literal, so it has to go out now.
            Flush();
            break;
        case CImapCommandReader::SInput::EKind::Refused:
            PostLog(QStringLiteral("Command refused: ") + QString::fromLatin1(input.text));
            // The reader's text is itself the whole reply line, so it is queued as it is and not
            // built with Tagged.
            m_out += input.text + "\r\n";
            PostLog(ReplyLogText(input.text));
            Flush();
            break;
        case CImapCommandReader::SInput::EKind::Command:
            // A waiting AUTHENTICATE takes the next line first, then a running IDLE. Only when
            // neither waits is the line a new command.
            if (!m_saslTag.isEmpty())
                TakeSaslResponse(input.text);
            else if (!m_idleTag.isEmpty())
                TakeIdleLine(input.text);
            else
                RunCommand(input.text);
            break;
        }
    }
}

void CImapConnection::RunCommand(const QByteArray& text)
{
    const SImapCommand command = ParseImapCommand(text);
    LogCommand(command, text);
    if (!command.error.isEmpty()) {
        Tagged(command.tag, "BAD " + command.error);
        return;
    }
    // Linear search with an exact comparison, so a name must match the table's upper-case form,
    // such as "UID FETCH".
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&command](const Command& c) { return command.name == c.name; });
    if (entry == std::end(kCommands)) {
        Tagged(command.tag, "BAD Unknown command");
        return;
    }
    if (!entry->states.Contains(m_state)) {
        // Before login every refused command gets "Log in first". After it, a command valid in
        // Selected (for example FETCH while Authenticated) gets "Select a mailbox first", and a
        // pre-login one such as LOGIN gets "Not valid in this state".
        Tagged(command.tag, m_state == State::NotAuthenticated ? "BAD Log in first"
                            : entry->states.Contains(State::Selected) ? "BAD Select a mailbox first"
                                                                      : "BAD Not valid in this state");
        return;
    }
    // While this is set, OnMailboxChanged sends nothing even during IDLE, so updates never land in
    // the middle of a handler's response.
    m_inCommand = true;
    // RFC 3501 section 7.4.1: no EXPUNGE while the numbers of FETCH, STORE or SEARCH hold; the
    // others hear of changes before their completion.
    if (m_state == State::Selected && entry->updates == EUpdates::All && m_changed)
        SendUpdates();
    (this->*entry->handler)(command);
    m_inCommand = false;
}

void CImapConnection::LogCommand(const SImapCommand& command, const QByteArray& text)
{
    // A password never reaches the log, whatever form it came in.
    if (command.name == "LOGIN" || command.name == "AUTHENTICATE") {
        PostLog(QString::fromLatin1(command.tag + ' ' + command.name + " ****"));
        return;
    }
    // Commands are logged up to 1000 bytes (ten times the reply limit), with "..." when cut. NUL
    // bytes are written as \0 so the log line stays readable.
    QByteArray shown = text.left(kLoggedReplyLength * 10);
    if (shown.size() < text.size())
        shown += "...";
    PostLog(QString::fromLatin1(shown).replace(QChar(0), QStringLiteral("\\0")));
}

// Short single-line replies are logged whole. Others are cut at the first CR or at 100 bytes,
// whichever comes first, and get "...". For example, a FETCH line carrying a literal is cut where
// its first line ends.
QString CImapConnection::ReplyLogText(const QByteArray& reply) const
{
    if (reply.size() <= kLoggedReplyLength && !reply.contains('\n'))
        return QString::fromLatin1(reply);
    const qsizetype cut = std::min(reply.indexOf('\r') < 0 ? reply.size() : reply.indexOf('\r'),
                                   kLoggedReplyLength);
    return QString::fromLatin1(reply.left(cut)) + QStringLiteral("...");
}

// Closing the mailbox also drops its change subscription, so no OnMailboxChanged call follows the
// end of the session.
void CImapConnection::OnSessionEnd()
{
    if (m_idleTimer)
        m_idleTimer->stop();
    if (m_mailbox)
        m_mailbox->Close();
}

bool CImapConnection::ResolveSet(QByteArrayView text, bool byUid, QList<int>* indexes) const
{
    indexes->clear();
    SequenceSet set;
    if (!ParseSequenceSet(text, &set))
        return false;
    // An empty mailbox gives true with no indexes for any valid set.
    if (m_messages.isEmpty())
        return true;
    // This is the value "*" stands for. With UIDs 4, 7 and 9, "5:*" becomes 5:9 and yields indexes
    // 1 and 2; the indexes come out in ascending order.
    const quint32 largest = byUid ? m_messages.back().uid : quint32(m_messages.size());
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (SequenceSetContains(set, byUid ? m_messages[i].uid : quint32(i + 1), largest))
            indexes->append(int(i));
    }
    return true;
}

void CImapConnection::SendUpdates()
{
    // This leaves m_changed set, so the updates stay pending until the session is Selected.
    if (!m_mailbox || m_state != State::Selected)
        return;
    // The flag is cleared before the read, so a failed read is only logged.
    m_changed = false;
    QList<SImapMessage> changed;
    QList<quint32> expunged;
    QString error;
    if (!m_mailbox->Changes(&changed, &expunged, &error)) {
        PostErrorLog(QStringLiteral("Could not read the mailbox index: ") + error);
        return;
    }
    if (!expunged.isEmpty()) {
        // Each EXPUNGE names the message's number as it is after the ones told before it.
        const QSet<quint32> gone(expunged.begin(), expunged.end());
        // The index i is not advanced after a removal, because removeAt shifts the later messages
        // down. With UIDs 3, 5 and 8 and 3 and 8 expunged, the client gets "1 EXPUNGE" and then "2
        // EXPUNGE".
        for (qsizetype i = 0; i < m_messages.size();) {
            if (gone.contains(m_messages[i].uid)) {
                Untagged(QByteArray::number(i + 1) + " EXPUNGE");
                m_messages.removeAt(i);
            } else {
                ++i;
            }
        }
    }
    // Changes come in UID order, so a UID above the highest known one can be appended and
    // m_messages stays sorted. That order is what lower_bound below relies on.
    const quint32 highest = m_messages.isEmpty() ? 0 : m_messages.back().uid;
    bool grew = false;
    for (SImapMessage& message : changed) {
        if (message.uid > highest) {
            m_messages.append(std::move(message));
            grew = true;
            continue;
        }
        const auto known = std::lower_bound(m_messages.begin(), m_messages.end(), message.uid,
                                            [](const SImapMessage& m, quint32 uid) { return m.uid < uid; });
        // This skips UIDs the session does not hold and changes told twice with the same flags, so
        // only real flag changes produce a FETCH.
        if (known == m_messages.end() || known->uid != message.uid || known->flags == message.flags)
            continue;
        known->flags = message.flags;
        Untagged(QByteArray::number(known - m_messages.begin() + 1) + " FETCH (FLAGS "
                 + ImapList(known->flags) + " UID " + QByteArray::number(known->uid) + ')');
    }
    // A single EXISTS carrying the final count covers all new messages; new messages get no FETCH
    // line.
    if (grew)
        Untagged(QByteArray::number(m_messages.size()) + " EXISTS");
}

void CImapConnection::OnMailboxChanged(bool rebuilt)
{
    if (rebuilt) {
        // This is set even when not Selected, so a later command reopens the index instead of
        // using the void object.
        m_mailboxRebuilt = true;
        if (m_state != State::Selected)
            return;
        PostLog(QStringLiteral("The mailbox index was rebuilt; the session ends."));
        Untagged("BYE The mailbox was rebuilt, its UIDs are void: connect again");
        // The BYE is sent before the socket is closed; otherwise it would be lost with the queue.
        Flush();
        CloseSocket();
        EndSession();
        return;
    }
    m_changed = true;
    // Outside IDLE, or while a command runs, the change stays in m_changed for the next command
    // that lets updates through.
    if (!m_idleTag.isEmpty() && !m_inCommand) {
        SendUpdates();
        Flush();
    }
}

void CImapConnection::Untagged(const QByteArray& text)
{
    m_out += "* " + text + "\r\n";
    PostLog(ReplyLogText("* " + text));
    // Large responses go out in pieces of about 64 KiB instead of growing the queue without bound.
    if (m_out.size() >= kSendPiece)
        Flush();
}

void CImapConnection::Tagged(const QByteArray& tag, const QByteArray& text)
{
    const QByteArray line = tag + ' ' + text;
    m_out += line + "\r\n";
    PostLog(ReplyLogText(line));
    // A tagged line completes a response, so it is always sent at once together with everything
    // queued before it.
    Flush();
}

void CImapConnection::Continuation(const QByteArray& text)
{
    m_out += "+ " + text + "\r\n";
    // Only queued; the caller flushes when the client must see it, as ProcessCommand does.
    PostLog(ReplyLogText("+ " + text));
}

bool CImapConnection::QueueBytes(const char* data, qsizetype size)
{
    if (IsEnding())
        return false;
    // When nothing is queued, a piece of 64 KiB or more is sent straight away without copying. For
    // example, 10 KiB added to 60 KiB already queued makes 70 KiB, which is flushed.
    if (m_out.isEmpty() && size >= kSendPiece)
        return SendData(data, size);
    m_out.append(data, size);
    return m_out.size() < kSendPiece || Flush();
}

bool CImapConnection::Flush()
{
    if (IsEnding())
        return false;
    if (m_out.isEmpty())
        return true;
    if (IsPeerGone())
        return EndAfterFailedSend();
    const bool sent = SendData(m_out.constData(), m_out.size());
    // The queue is emptied whether or not SendData succeeded.
    m_out.resize(0);
    return sent;
}
