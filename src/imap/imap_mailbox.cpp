/*
 * Gives an IMAP session its view of a user's INBOX over the mailbox index. Open finds the user's
 * folder, creating it if needed, opens the index and reads its values. Load and Changes both
 * re-read those values first, and Changes asks for what changed since the modification sequence
 * stored before that read. FromIndex turns each index row into an SImapMessage with named flags.
 * Open has to succeed before the other calls, which use m_index directly.
 */
#include "imap/imap_mailbox.h"

#include "accounts/mail_folders.h"
#include "accounts/mailbox_events.h"
#include "accounts/mailbox_index.h"

namespace {
const struct {
    const char* name;
    quint32 bit;
} kFlagBits[] = {{"\\Seen", kFlagSeen}, {"\\Answered", kFlagAnswered}, {"\\Flagged", kFlagFlagged},
                 {"\\Deleted", kFlagDeleted}, {"\\Draft", kFlagDraft}};

SImapMessage FromIndex(const SIndexedMessage& indexed, const CMailboxIndex& index)
{
    // The system flags come first in kFlagBits order, then the keywords. Seen and Deleted with the
    // keyword $Work give ["\Seen", "\Deleted", "$Work"].
    SImapMessage message;
    message.uid = indexed.uid;
    message.path = index.MessagePath(indexed.fileName);
    for (const auto& flag : kFlagBits) {
        if (indexed.flags & flag.bit)
            message.flags.append(flag.name);
    }
    message.flags += indexed.keywords;
    message.arrival = indexed.internalDate;
    message.size = indexed.size;
    return message;
}

bool IsKeywordChar(char c)
{
    // ATOM-CHAR (RFC 3501 section 9) without "]" as well, which a flag list cannot hold.
    const auto u = static_cast<unsigned char>(c);
    // Control characters, space and DEL are refused along with the listed specials.
    return u > 0x20 && u < 0x7f && !QByteArrayView("(){%*\"\\]").contains(c);
}
} // namespace

bool SImapMessage::HasFlag(QByteArrayView flag) const
{
    return std::any_of(flags.begin(), flags.end(), [flag](const QByteArray& f) {
        // The size check first makes this a whole-flag comparison that ignores case: "\seen"
        // matches "\Seen", but "\See" does not.
        return f.size() == flag.size() && QByteArrayView(f).compare(flag, Qt::CaseInsensitive) == 0;
    });
}

QByteArray NormalizedFlag(QByteArrayView flag)
{
    if (flag.startsWith('\\')) {
        // A backslash flag must be one of the client's system flags and comes back in its stored
        // case: "\SEEN" gives "\Seen", while "\Recent" and "\Foo" give an empty result.
        for (const QByteArray& system : kSystemFlags) {
            if (QByteArrayView(system).compare(flag, Qt::CaseInsensitive) == 0)
                return system;
        }
        return {};
    }
    // A keyword is 1 to 200 characters that pass IsKeywordChar and is kept as given.
    if (flag.isEmpty() || flag.size() > 200 || !std::all_of(flag.begin(), flag.end(), IsKeywordChar))
        return {};
    return flag.toByteArray();
}

CImapMailbox::CImapMailbox() = default;

CImapMailbox::~CImapMailbox()
{
    // Close drops the subscription before the index.
    Close();
}

bool CImapMailbox::Open(const QString& mailFolder, const QString& user, QString* error)
{
    const QString folder = FindMailboxFolder(mailFolder, user);
    if (folder.isEmpty()) {
        *error = QStringLiteral("no mailbox folder for this user name");
        return false;
    }
    // A user who has had no mail yet has no folder: it is made as delivery would make it.
    if (!FileExists(folder, true))
        CreateDirectoryTree(folder);
    // The new index replaces m_index only once it has opened, so a failure leaves the object as it
    // was. This object is passed as the change source, which is what Watch compares against.
    auto index = std::make_unique<CMailboxIndex>(LogSink());
    if (!index->Open(folder, error, this))
        return false;
    m_index = std::move(index);
    return ReadStatus(error);
}

bool CImapMailbox::IsOpen() const
{
    return m_index && m_index->IsOpen();
}

quint32 CImapMailbox::UidValidity() const
{
    return m_uidValidity;
}

quint32 CImapMailbox::UidNext() const
{
    return m_uidNext;
}

bool CImapMailbox::ReadStatus(QString* error)
{
    SMailboxStatus status;
    if (!m_index->Status(&status, error))
        return false;
    m_uidValidity = status.uidValidity;
    m_uidNext = status.uidNext;
    m_modseq = status.highestModseq;
    return true;
}

bool CImapMailbox::Load(QList<SImapMessage>* messages, QString* error)
{
    messages->clear();
    // The values first: a change between the two reads is told again by the next Changes.
    QList<SIndexedMessage> indexed;
    if (!ReadStatus(error) || !m_index->Messages(&indexed, error))
        return false;
    messages->reserve(indexed.size());
    for (const SIndexedMessage& message : std::as_const(indexed))
        messages->append(FromIndex(message, *m_index));
    return true;
}

bool CImapMailbox::Changes(QList<SImapMessage>* changed, QList<quint32>* expunged, QString* error)
{
    changed->clear();
    expunged->clear();
    // The old value is taken before ReadStatus advances it. With 40 stored and 45 now, the index
    // is asked for changes since 40, and 45 is kept for the next call.
    const qint64 since = m_modseq;
    QList<SIndexedMessage> indexed;
    if (!ReadStatus(error) || !m_index->ChangesSince(since, &indexed, expunged, error))
        return false;
    for (const SIndexedMessage& message : std::as_const(indexed))
        changed->append(FromIndex(message, *m_index));
    return true;
}

bool CImapMailbox::Reconcile(QString* error)
{
    return m_index->Reconcile(error);
}

bool CImapMailbox::StoreFlags(const QList<quint32>& uids, EFlagChange change,
                              const QList<QByteArray>& flags, QList<SImapMessage>* changed,
                              QString* error)
{
    quint32 bits = 0;
    QList<QByteArray> keywords;
    // Names are compared exactly, so a system flag must come in its usual case, as NormalizedFlag
    // gives it; any other text is stored as a keyword. ["\Seen", "$Work"] gives the Seen bit and
    // the keyword $Work.
    for (const QByteArray& flag : flags) {
        const auto system = std::find_if(std::begin(kFlagBits), std::end(kFlagBits),
                                         [&flag](const auto& f) { return flag == f.name; });
        if (system != std::end(kFlagBits))
            bits |= system->bit;
        else
            keywords.append(flag);
    }
    const EFlagStore mode = change == EFlagChange::Add      ? EFlagStore::Add
                            : change == EFlagChange::Remove ? EFlagStore::Remove
                                                            : EFlagStore::Replace;
    QList<SIndexedMessage> indexed;
    if (!m_index->StoreFlags(uids, mode, bits, keywords, &indexed, error))
        return false;
    // The output list is cleared only after the index accepted the change.
    changed->clear();
    for (const SIndexedMessage& message : std::as_const(indexed))
        changed->append(FromIndex(message, *m_index));
    return true;
}

bool CImapMailbox::Expunge(const QList<quint32>& uids, QList<quint32>* removed, QString* error)
{
    return m_index->Expunge(uids, removed, error);
}

void CImapMailbox::Watch(QObject* context, std::function<void(bool rebuilt)> changed)
{
    // Calling this again replaces the earlier subscription and so ends it. The session hears of
    // its own changes only when they rebuilt the index.
    m_subscription = std::make_unique<CMailboxSubscription>(
        m_index->Folder(), context, [this, changed](const SMailboxChange& change) {
            // The session told its client of its own changes already.
            if (change.source != this || (change.kinds & SMailboxChange::kRebuilt))
                changed((change.kinds & SMailboxChange::kRebuilt) != 0);
        });
}

void CImapMailbox::Close()
{
    // The subscription is dropped first, so no notification arrives for an index that is already
    // closed.
    m_subscription.reset();
    m_index.reset();
}
