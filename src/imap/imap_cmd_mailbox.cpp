// The mailbox commands: SELECT, EXAMINE, STATUS, LIST, LSUB, NAMESPACE, CHECK, CLOSE,
// UNSELECT, EXPUNGE and UID EXPUNGE. INBOX is the only mailbox.
#include "net/session_host.h"
#include "imap/imap_connection.h"
#include "imap/imap_writer.h"

#include <QSet>

namespace {
// The tagged reply SELECT, EXAMINE and STATUS send for any mailbox name other than INBOX.
constexpr char kNoMailbox[] = "NO [NONEXISTENT] No such mailbox";

// Only an astring token counts, and it is compared by upper-casing, so "inbox" and "InBox" both
// name INBOX.
bool IsInbox(const SImapToken& token)
{
    return token.IsAString() && token.text.toUpper() == "INBOX";
}

// A LIST pattern (RFC 3501 section 6.3.8) against a name: "*" matches anything, "%" anything
// without the hierarchy separator "/".
bool MatchesPattern(QByteArrayView pattern, QByteArrayView name)
{
    // The recursion ends here: an empty pattern matches only an empty name.
    if (pattern.isEmpty())
        return name.isEmpty();
    const char first = pattern[0];
    // A wildcard tries every split of the name, from taking none of it to taking all of it (i ==
    // name.size()), so "*" also matches an empty rest.
    if (first == '*' || first == '%') {
        for (qsizetype i = 0; i <= name.size(); ++i) {
            if (MatchesPattern(pattern.sliced(1), name.sliced(i)))
                return true;
            // After a try fails at position i, "%" may not swallow a "/" there, so the loop stops.
            // E.g. "%" against "a/b" fails, while "%/b" matches "a/b" at i = 1, before this check
            // is reached.
            if (i < name.size() && first == '%' && name[i] == '/')
                return false;
        }
        return false;
    }
    // Any other byte must equal the name's next byte exactly, case included; DoList upper-cases
    // the pattern for that reason.
    return !name.isEmpty() && first == name[0] && MatchesPattern(pattern.sliced(1), name.sliced(1));
}
} // namespace

// Keeps the open mailbox unless it was flagged as rebuilt, and otherwise builds a new one. On
// failure it sends the tagged NO itself and returns false, so a caller must return without
// replying again.
bool CImapConnection::OpenMailbox(const QByteArray& tag)
{
    if (m_mailbox && m_mailbox->IsOpen() && !m_mailboxRebuilt)
        return true;
    m_mailboxRebuilt = false;
    m_mailbox = std::make_unique<CImapMailbox>();
    QString error;
    if (!m_mailbox->Open(Host()->GetMailFolder(), QString::fromUtf8(m_user), &error)) {
        PostErrorLog(QStringLiteral("Could not open the mailbox index: ") + error);
        m_mailbox.reset();
        Tagged(tag, "NO [SERVERBUG] The mailbox cannot be opened now");
        return false;
    }
    m_mailbox->Watch(this, [this](bool rebuilt) { OnMailboxChanged(rebuilt); });
    return true;
}

void CImapConnection::DoSelect(const SImapCommand& command)
{
    const bool examine = command.name == "EXAMINE";
    if (command.args.size() != 1 || !command.args[0].IsAString()) {
        Tagged(command.tag, "BAD " + command.name + " takes a mailbox name");
        return;
    }
    // RFC 3501 section 6.3.1: a SELECT leaves the mailbox selected before, without expunging,
    // also when it fails.
    if (m_state == State::Selected)
        Unselect(false);
    // The old selection is already dropped here, so a failed SELECT leaves no mailbox selected.
    if (!IsInbox(command.args[0])) {
        Tagged(command.tag, kNoMailbox);
        return;
    }
    if (!OpenMailbox(command.tag))
        return;
    QString error;
    // The index fills m_messages; read-only mode and the Selected state are set only after this
    // succeeds.
    if (!m_mailbox->Load(&m_messages, &error)) {
        PostErrorLog(QStringLiteral("Could not read the mailbox index: ") + error);
        Tagged(command.tag, "NO [SERVERBUG] The mailbox cannot be read now");
        return;
    }
    m_readOnly = examine;
    m_changed = false;
    m_state = State::Selected;
    Untagged("FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)");
    Untagged(examine ? QByteArray("OK [PERMANENTFLAGS ()] Read-only")
                     : QByteArray("OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags kept"));
    Untagged(QByteArray::number(m_messages.size()) + " EXISTS");
    Untagged("0 RECENT");
    // UNSEEN gives the 1-based number of the first message without \Seen, and is left out when
    // every message is seen. E.g. messages flagged (\Seen) and () give "OK [UNSEEN 2]".
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (!m_messages[i].HasFlag("\\Seen")) {
            Untagged("OK [UNSEEN " + QByteArray::number(i + 1) + "] First unseen");
            break;
        }
    }
    Untagged("OK [UIDVALIDITY " + QByteArray::number(m_mailbox->UidValidity()) + "] UIDs valid");
    Untagged("OK [UIDNEXT " + QByteArray::number(m_mailbox->UidNext()) + "] Predicted next UID");
    Tagged(command.tag, examine ? QByteArray("OK [READ-ONLY] EXAMINE completed")
                                : QByteArray("OK [READ-WRITE] SELECT completed"));
}

// Reads the index into a local list, so the selected view in m_messages and the session state stay
// as they are.
void CImapConnection::DoStatus(const SImapCommand& command)
{
    if (command.args.size() != 2 || !command.args[0].IsAString() || !command.args[1].IsList()) {
        Tagged(command.tag, "BAD STATUS takes a mailbox name and a list of items");
        return;
    }
    if (!IsInbox(command.args[0])) {
        Tagged(command.tag, kNoMailbox);
        return;
    }
    if (!OpenMailbox(command.tag))
        return;
    QList<SImapMessage> messages;
    QString error;
    if (!m_mailbox->Load(&messages, &error)) {
        PostErrorLog(QStringLiteral("Could not read the mailbox index: ") + error);
        Tagged(command.tag, "NO [SERVERBUG] The mailbox cannot be read now");
        return;
    }
    QList<QByteArray> items;
    // Names are echoed upper-cased, in the order asked and with any repeats. A single unknown name
    // aborts the whole command with BAD, and no STATUS line is sent.
    for (const SImapToken& item : command.args[1].items) {
        const QByteArray name = item.Upper();
        qint64 value = 0;
        if (name == "MESSAGES")
            value = messages.size();
        else if (name == "RECENT")
            value = 0;
        else if (name == "UIDNEXT")
            value = m_mailbox->UidNext();
        else if (name == "UIDVALIDITY")
            value = m_mailbox->UidValidity();
        else if (name == "UNSEEN")
            value = std::count_if(messages.begin(), messages.end(),
                                  [](const SImapMessage& m) { return !m.HasFlag("\\Seen"); });
        else if (name == "SIZE")
            for (const SImapMessage& m : std::as_const(messages))
                value += m.size;
        else {
            Tagged(command.tag, "BAD Unknown status item");
            return;
        }
        // Each item adds a name and its value; e.g. "(messages unseen)" on three messages, one of
        // them unseen, gives MESSAGES 3 UNSEEN 1.
        items << name << QByteArray::number(value);
    }
    Untagged("STATUS INBOX " + ImapList(items));
    Tagged(command.tag, "OK STATUS completed");
}

void CImapConnection::DoList(const SImapCommand& command)
{
    const bool lsub = command.name == "LSUB";
    if (command.args.size() != 2 || !command.args[0].IsAString() || !command.args[1].IsAString()) {
        Tagged(command.tag, "BAD " + command.name + " takes a reference and a mailbox pattern");
        return;
    }
    // The reference is joined to the pattern and the whole is upper-cased before matching. So
    // reference "" with pattern "in%" matches as "IN%", and for LSUB, reference "INBOX" with an
    // empty pattern matches INBOX.
    const QByteArray pattern = command.args[0].text + command.args[1].text;
    // Only LIST gives the separator answer for an empty name; LSUB falls through to the pattern
    // match.
    if (command.args[1].text.isEmpty() && !lsub) {
        // RFC 3501 section 6.3.8: the hierarchy separator and the root.
        Untagged("LIST (\\Noselect) \"/\" \"\"");
    } else if (MatchesPattern(pattern.toUpper(), "INBOX")) {
        Untagged(lsub ? QByteArray("LSUB () \"/\" INBOX") : QByteArray("LIST (\\HasNoChildren) \"/\" INBOX"));
    }
    Tagged(command.tag, "OK " + command.name + " completed");
}

void CImapConnection::DoNamespace(const SImapCommand& command)
{
    Untagged("NAMESPACE ((\"\" \"/\")) NIL NIL");
    Tagged(command.tag, "OK NAMESPACE completed");
}

void CImapConnection::DoCheck(const SImapCommand& command)
{
    SendUpdates();
    Tagged(command.tag, "OK CHECK completed");
}

// A mailbox opened with EXAMINE is closed without expunging.
void CImapConnection::DoClose(const SImapCommand& command)
{
    Unselect(!m_readOnly);
    Tagged(command.tag, "OK CLOSE completed");
}

void CImapConnection::DoUnselect(const SImapCommand& command)
{
    Unselect(false);
    Tagged(command.tag, "OK UNSELECT completed");
}

// Expunges by the \Deleted flags in the session's own copy of the messages. A failure is only
// logged, and the mailbox is unselected anyway; m_mailbox is kept for OpenMailbox to reuse.
void CImapConnection::Unselect(bool expunge)
{
    if (expunge) {
        QList<quint32> uids, removed;
        for (const SImapMessage& message : std::as_const(m_messages)) {
            if (message.HasFlag("\\Deleted"))
                uids.append(message.uid);
        }
        QString error;
        // RFC 3501 section 6.4.2: CLOSE sends no EXPUNGE responses.
        if (!uids.isEmpty() && !m_mailbox->Expunge(uids, &removed, &error))
            PostErrorLog(QStringLiteral("Could not expunge: ") + error);
    }
    m_messages.clear();
    m_state = State::Authenticated;
}

void CImapConnection::DoExpunge(const SImapCommand& command)
{
    const bool byUid = command.name == "UID EXPUNGE";
    // The syntax is checked before the read-only check, so a malformed command gets BAD even in an
    // examined mailbox.
    if (command.args.size() != (byUid ? 1 : 0) || (byUid && !command.args[0].IsAtom())) {
        Tagged(command.tag, byUid ? "BAD UID EXPUNGE takes a UID set" : "BAD EXPUNGE takes no arguments");
        return;
    }
    SequenceSet set;
    if (byUid && !ParseSequenceSet(command.args[0].text, &set)) {
        Tagged(command.tag, "BAD Invalid UID set");
        return;
    }
    if (m_readOnly) {
        Tagged(command.tag, "NO [READ-ONLY] The mailbox is read-only");
        return;
    }
    // ExpungeDeleted sends the tagged NO itself on failure, so OK follows only on success.
    if (ExpungeDeleted(command.tag, byUid ? &set : nullptr))
        Tagged(command.tag, "OK EXPUNGE completed");
}

// Removes the \Deleted messages, limited to `uids` when it is given, and sends one EXPUNGE for
// each message the mailbox reports as removed.
bool CImapConnection::ExpungeDeleted(const QByteArray& tag, const SequenceSet* uids)
{
    // The UID of the last message, given to SequenceSetContains as the largest UID in view; it is
    // 0 when no message is selected.
    const quint32 largest = m_messages.isEmpty() ? 0 : m_messages.back().uid;
    QList<quint32> wanted, removed;
    for (const SImapMessage& message : std::as_const(m_messages)) {
        if (message.HasFlag("\\Deleted") && (!uids || SequenceSetContains(*uids, message.uid, largest)))
            wanted.append(message.uid);
    }
    QString error;
    // When nothing is wanted, the mailbox is not called and the command still succeeds.
    if (!wanted.isEmpty() && !m_mailbox->Expunge(wanted, &removed, &error)) {
        PostErrorLog(QStringLiteral("Could not expunge: ") + error);
        Tagged(tag, "NO [SERVERBUG] The messages could not be removed");
        return false;
    }
    const QSet<quint32> gone(removed.begin(), removed.end());
    // i is not advanced after a removal, because the next message moves into its place, so each
    // EXPUNGE carries the number the message has at that moment. E.g. with four messages and
    // numbers 2 and 3 removed, "2 EXPUNGE" is sent twice.
    for (qsizetype i = 0; i < m_messages.size();) {
        if (gone.contains(m_messages[i].uid)) {
            Untagged(QByteArray::number(i + 1) + " EXPUNGE");
            m_messages.removeAt(i);
        } else {
            ++i;
        }
    }
    return true;
}
