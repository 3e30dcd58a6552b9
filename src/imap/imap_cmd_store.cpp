// STORE and UID STORE (RFC 3501 section 6.4.6): FLAGS, +FLAGS and -FLAGS, with .SILENT.
#include "imap/imap_connection.h"
#include "imap/imap_writer.h"

#include <QHash>

// Resolves the set to indexes in m_messages, stores the flags through the mailbox, then copies
// back the flags the mailbox returns, matched by UID.
void CImapConnection::DoStore(const SImapCommand& command)
{
    const bool byUid = command.name == "UID STORE";
    if (command.args.size() < 3 || !command.args[0].IsAtom() || !command.args[1].IsAtom()) {
        Tagged(command.tag, "BAD STORE takes a set, an item and flags");
        return;
    }
    QByteArray item = command.args[1].Upper();
    // E.g. "+FLAGS.SILENT" loses its 7-byte suffix here and its sign below, which leaves "FLAGS"
    // with EFlagChange::Add.
    const bool silent = item.endsWith(".SILENT");
    if (silent)
        item.chop(7);
    EFlagChange change = EFlagChange::Replace;
    if (item.startsWith('+') || item.startsWith('-')) {
        change = item.startsWith('+') ? EFlagChange::Add : EFlagChange::Remove;
        item.remove(0, 1);
    }
    if (item != "FLAGS") {
        Tagged(command.tag, "BAD Unknown STORE item");
        return;
    }
    // The flags come as a list or as atoms one after another.
    QList<SImapToken> tokens = command.args.mid(2);
    // "(\Seen \Deleted)" and "\Seen \Deleted" both give the same two tokens.
    if (tokens.size() == 1 && tokens[0].IsList())
        tokens = tokens[0].items;
    QList<QByteArray> flags;
    for (const SImapToken& token : std::as_const(tokens)) {
        // A non-atom, or an atom for which NormalizedFlag returns empty, refuses the whole
        // command; repeated flags are kept once, in first-seen order.
        const QByteArray flag = token.IsAtom() ? NormalizedFlag(token.text) : QByteArray();
        if (flag.isEmpty()) {
            Tagged(command.tag, "BAD Invalid flag");
            return;
        }
        if (!flags.contains(flag))
            flags.append(flag);
    }
    QList<int> indexes;
    // All syntax is checked before the read-only refusal, so a malformed command gets BAD on an
    // examined mailbox too.
    if (!ResolveSet(command.args[0].text, byUid, &indexes)) {
        Tagged(command.tag, "BAD Invalid sequence set");
        return;
    }
    if (m_readOnly) {
        Tagged(command.tag, "NO [READ-ONLY] The mailbox is read-only");
        return;
    }
    QList<quint32> uids;
    for (const int index : std::as_const(indexes))
        uids.append(m_messages[index].uid);
    QList<SImapMessage> changed;
    QString error;
    // An empty set skips the mailbox call and sends OK with no FETCH lines.
    if (!uids.isEmpty() && !m_mailbox->StoreFlags(uids, change, flags, &changed, &error)) {
        PostErrorLog(QStringLiteral("Could not store flags: ") + error);
        Tagged(command.tag, "NO [SERVERBUG] The flags could not be stored");
        return;
    }
    // Holds pointers into `changed`, which lives until the end of the function.
    QHash<quint32, const SImapMessage*> byUidNow;
    for (const SImapMessage& message : std::as_const(changed))
        byUidNow.insert(message.uid, &message);
    for (const int index : std::as_const(indexes)) {
        SImapMessage& message = m_messages[index];
        // A message the mailbox did not return keeps the flags the session already had.
        const SImapMessage* now = byUidNow.value(message.uid);
        if (now)
            message.flags = now->flags;
        // Without .SILENT the client hears the flags as they are now; a message another session
        // expunged meanwhile keeps its number until the expunge may be told.
        if (!silent)
            Untagged(QByteArray::number(index + 1) + " FETCH (FLAGS " + ImapList(message.flags)
                     + (byUid ? " UID " + QByteArray::number(message.uid) : QByteArray()) + ')');
    }
    Tagged(command.tag, "OK STORE completed");
}
