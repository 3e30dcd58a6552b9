// FETCH and UID FETCH (RFC 3501 section 6.4.5): flags, UID, dates and sizes from the index;
// the message's text, its sections and its structure from the message file.
#include "imap/imap_connection.h"
#include "imap/imap_fetch_request.h"
#include "imap/imap_message_text.h"
#include "imap/imap_mime.h"
#include "imap/imap_writer.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

namespace {
// Only UID, FLAGS, INTERNALDATE and RFC822.SIZE come from the index; any other item needs the
// message file opened. An empty list needs none.
bool NeedsText(const QList<SFetchItem>& items)
{
    return std::any_of(items.begin(), items.end(), [](const SFetchItem& item) {
        return item.kind != SFetchItem::EKind::Uid && item.kind != SFetchItem::EKind::Flags
               && item.kind != SFetchItem::EKind::InternalDate && item.kind != SFetchItem::EKind::Size;
    });
}
} // namespace

// Checks the arguments, the data items and the set in that order, each failure ending with a
// tagged BAD; then sets \Seen where needed and writes one untagged FETCH per message, streaming
// section text straight from the file.
void CImapConnection::DoFetch(const SImapCommand& command)
{
    const bool byUid = command.name == "UID FETCH";
    QList<SFetchItem> items;
    QByteArray error;
    if (command.args.size() != 2 || !command.args[0].IsAtom()) {
        Tagged(command.tag, "BAD FETCH takes a set and data items");
        return;
    }
    if (!ParseFetchItems(command.args[1], &items, &error)) {
        Tagged(command.tag, "BAD " + error);
        return;
    }
    QList<int> indexes;
    if (!ResolveSet(command.args[0].text, byUid, &indexes)) {
        Tagged(command.tag, "BAD Invalid sequence set");
        return;
    }
    // A number beyond the mailbox is an error for FETCH, not for UID FETCH (RFC 3501 9,
    // "sequence-set"); only the largest number needs a look.
    if (!byUid) {
        SequenceSet set;
        ParseSequenceSet(command.args[0].text, &set);
        for (const SSequenceRange& range : std::as_const(set)) {
            if (range.first > m_messages.size() || range.last > m_messages.size()) {
                Tagged(command.tag, "BAD Message number beyond the mailbox");
                return;
            }
        }
    }
    // A UID FETCH reply always carries the UID, so the item is put first when the client did not
    // ask for it.
    if (byUid && std::none_of(items.begin(), items.end(), [](const SFetchItem& i) { return i.kind == SFetchItem::EKind::Uid; })) {
        SFetchItem uid;
        uid.name = "UID";
        items.prepend(uid);
    }
    // A section fetched without PEEK sets \Seen (RFC 3501 section 6.4.5), in one change for all.
    const bool marks = !m_readOnly && std::any_of(items.begin(), items.end(), [](const SFetchItem& i) {
                           return i.kind == SFetchItem::EKind::Section && !i.peek;
                       });
    QSet<quint32> newlySeen;
    if (marks) {
        QList<quint32> uids;
        // Messages already seen are left out, so only real changes reach the store.
        for (const int index : std::as_const(indexes)) {
            if (!m_messages[index].HasFlag("\\Seen"))
                uids.append(m_messages[index].uid);
        }
        QList<SImapMessage> changed;
        QString storeError;
        // A failed store is only logged and the fetch goes on; only messages that StoreFlags
        // returned in changed get new flags below.
        if (!uids.isEmpty() && !m_mailbox->StoreFlags(uids, EFlagChange::Add, {"\\Seen"}, &changed, &storeError))
            PostErrorLog(QStringLiteral("Could not store flags: ") + storeError);
        QHash<quint32, QList<QByteArray>> flags;
        for (const SImapMessage& message : std::as_const(changed))
            flags.insert(message.uid, message.flags);
        for (const int index : std::as_const(indexes)) {
            SImapMessage& message = m_messages[index];
            if (flags.contains(message.uid)) {
                message.flags = flags.value(message.uid);
                newlySeen.insert(message.uid);
            }
        }
    }
    const bool withFlags = std::any_of(items.begin(), items.end(), [](const SFetchItem& i) {
        return i.kind == SFetchItem::EKind::Flags;
    });
    const bool needsText = NeedsText(items);
    // One read buffer per connection is allocated at the first fetch and reused for every message.
    if (m_readPiece.isEmpty())
        m_readPiece.resize(kTextPiece);
    for (const int index : std::as_const(indexes)) {
        const SImapMessage& message = m_messages[index];
        CImapMessageText text;
        if (needsText && !text.Open(message.path, message.size)) {
            // The file went away (another session expunged it): the client hears of the
            // expunge later; now it gets what the index still knows.
            PostLog(QStringLiteral("Message file gone: ") + message.path);
            // The message gets no untagged response, and the command still ends with OK.
            continue;
        }
        // Sequence numbers count from 1, so index 0 is message 1.
        QByteArray head = "* " + QByteArray::number(index + 1) + " FETCH (";
        QByteArray logged;
        bool first = true;
        // Puts a space before every item except the first.
        auto separate = [&first, &head] {
            if (!first)
                head += ' ';
            first = false;
        };
        for (const SFetchItem& item : std::as_const(items)) {
            separate();
            switch (item.kind) {
            case SFetchItem::EKind::Uid:
                head += "UID " + QByteArray::number(message.uid);
                break;
            case SFetchItem::EKind::Flags:
                head += "FLAGS " + ImapList(message.flags);
                break;
            case SFetchItem::EKind::InternalDate:
                head += "INTERNALDATE " + ImapDateTime(QDateTime::fromSecsSinceEpoch(message.arrival));
                break;
            case SFetchItem::EKind::Size:
                // With the file open its real size is sent; otherwise the size held in the index
                // is sent.
                head += "RFC822.SIZE " + QByteArray::number(needsText ? text.Size() : message.size);
                break;
            case SFetchItem::EKind::Envelope:
                head += "ENVELOPE " + EnvelopeOf(text.Header());
                break;
            case SFetchItem::EKind::BodyStructure:
            case SFetchItem::EKind::Body: {
                head += item.name + ' '
                        + BodyStructureOf(text, item.kind == SFetchItem::EKind::BodyStructure, m_readPiece.data());
                break;
            }
            case SFetchItem::EKind::Section: {
                SSectionWindow window;
                QByteArray inMemory;
                const bool found = LocateSection(text, item, m_readPiece.data(), &window, &inMemory);
                head += item.name + ' ';
                // A section that cannot be located is answered as NIL, not as an error.
                if (!found) {
                    head += "NIL";
                    break;
                }
                qint64 start = window.offset, length = window.length;
                // A partial <start.length> is clipped to the section: for a 100-byte section,
                // <90.20> gives 10 bytes from offset 90, and <120.20> gives an empty literal at
                // the section's end.
                if (item.partialStart >= 0) {
                    start += std::min(item.partialStart, window.length);
                    length = std::clamp<qint64>(window.length - item.partialStart, 0, item.partialLength);
                }
                // Text held in memory is appended to the response line like any other item.
                if (window.inMemory) {
                    head += ImapLiteralHead(length) + inMemory.mid(start, length);
                    break;
                }
                // The message's own text goes out as it is read, never whole in memory.
                head += ImapLiteralHead(length);
                // The log keeps the response lines but not the streamed text.
                logged += head;
                // When queueing fails, the command ends here without a tagged reply.
                if (!QueueBytes(head.constData(), head.size()))
                    return;
                head.clear();
                // Each piece read from the file is queued as it arrives through the shared read
                // buffer, and QueueBytes' result is handed back to Stream.
                const TextResult result = text.Stream(start, length, [this](const char* data, qsizetype size) {
                    return QueueBytes(data, size);
                }, m_readPiece.data());
                if (result == TextResult::ReadFailed) {
                    // The literal's length was promised; a shorter text must not pass for it.
                    PostErrorLog(QStringLiteral("Could not read ") + message.path);
                    CloseSocket();
                    EndSession();
                    return;
                }
                // Any result other than Done also ends the command without a tagged reply.
                if (result != TextResult::Done)
                    return;
                break;
            }
            }
        }
        // A message that has just become seen shows its new flags even when FLAGS was not
        // requested.
        if (!withFlags && newlySeen.contains(message.uid)) {
            separate();
            head += "FLAGS " + ImapList(message.flags);
        }
        head += ")\r\n";
        logged += head;
        if (!QueueBytes(head.constData(), head.size()))
            return;
        // The log receives the lines only once the whole response has been queued.
        PostLog(ReplyLogText(logged));
    }
    Tagged(command.tag, "OK FETCH completed");
}
