/*
 * Delivers spool files from the drop folder. DeliverPendingMessages first deletes half-written
 * leftovers, then passes each ".eml" file to DeliverIncomingMessage. DeliverIncomingMessages
 * delivers in three passes: PlaceCopies reads each file's recipients and puts one copy per target
 * folder through CopyTo, recording the folders it filled; every distinct folder is then flushed
 * once; last, each drop file is deleted only if all of its folders flushed. Where a local
 * recipient goes depends on m_isAccount, so SetAccountCheck must be called before delivery for the
 * account list to decide.
 */
#include "accounts/local_delivery.h"

#include "accounts/durable_file.h"
#include "accounts/envelope_reader.h"
#include "accounts/mail_address.h"
#include "accounts/mail_folders.h"
#include "base/live_config.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <QDir>

#include <algorithm>
#include <QFile>

CLocalDelivery::CLocalDelivery(const CLiveConfig& config, const CSettingsStore& store,
                               LogSink log)
    : m_config(config), m_store(store), m_log(std::move(log))
{
}

// Reads the setting again on every call, so a change applies to the next message. A name that
// could point outside the mail folder is logged and replaced by the default, and FindMailboxFolder
// then finds that account's folder in any letter case.
QString CLocalDelivery::CatchAllFolder(const QString& mailFolder)
{
    QString account = m_store.GetProfileString(Keys::kSettings, Keys::kCatchAllAccount,
                                               Defaults::kCatchAllAccount);
    if (!IsSafeMailboxName(account)) {
        m_log(kLogError, QStringLiteral("<SMTP> The catch-all account \"%1\" cannot name a "
                                        "mailbox folder; using \"%2\"")
                             .arg(account, Defaults::kCatchAllAccount));
        account = Defaults::kCatchAllAccount;
    }
    return FindMailboxFolder(mailFolder, account);
}

bool CLocalDelivery::CopyTo(const QString& dropPath, const QString& folder, const QString& name,
                            QStringList* folders, bool makeFolder)
{
    m_log(kLogTrace, QStringLiteral("<SMTP> Copying message to: ") + folder + u'/');
    QString error;
    // The staging folder is the drop file's own folder, so PlaceFileCopy can hard-link on the same
    // file system; an empty result becomes ".".
    const QString drop = dropPath.left(dropPath.lastIndexOf(u'/'));
    // A folder made here must be on disk before the drop file goes, like the copy in it.
    if ((!makeFolder || CreateFolderDurably(folder, &error))
        && PlaceFileCopy(dropPath, drop.isEmpty() ? QStringLiteral(".") : drop, folder, name, &error,
                         false)) {
        // A folder is recorded only after a copy lands in it, so only folders that received copies
        // are flushed.
        folders->append(folder);
        return true;
    }
    m_log(kLogError, QStringLiteral("<SMTP> Could not copy message %1 to %2/: %3").arg(name, folder, error));
    return false;
}

bool CLocalDelivery::PlaceCopies(const QString& dropPath, QStringList* folders)
{
    // The copy keeps the drop file's name, e.g. "/m/drop/42.eml" gives "42.eml"; a second delivery
    // of that message replaces the earlier copy instead of adding another.
    const QString name = dropPath.mid(dropPath.lastIndexOf(u'/') + 1);
    m_log(kLogTrace, QStringLiteral("<SMTP> Incoming message: ") + name);

    QStringList receivers;
    bool readFailed = false;
    // A file that is gone, or that opens but names no recipient, continues with an empty list: it
    // gets no copies and counts as complete.
    if (!ReadReceivers(dropPath, &receivers, &readFailed) && FileExists(dropPath, false)) {
        // A file that cannot be read, or breaks off while its envelope is read, may name
        // recipients not seen yet: it waits for a delivery that can read it.
        QFile probe(dropPath);
        // The probe separates an unreadable file from a readable file that has no recipients.
        if (readFailed || !probe.open(QIODevice::ReadOnly)) {
            m_log(kLogError, QStringLiteral("<SMTP> Cannot read message %1: %2; it stays in the drop folder")
                                 .arg(dropPath, readFailed ? QStringLiteral("read error") : probe.errorString()));
            return false;
        }
    }

    // Read for each message, so configuration changes apply without a restart.
    const QString mailFolder = m_config.MailFolder();
    const QStringList localDomains = m_config.LocalDomains();
    // Only the first non-local recipient writes the queue copy; the others add nothing, because
    // the queue holds the whole file with its envelope.
    bool queued = false;
    // CopyTo is called before `&& complete`, so one failed copy does not stop the remaining
    // recipients' copies.
    bool complete = true;
    for (const QString& receiver : receivers) {
        if (IsLocalDomain(GetAddressDomain(receiver), localDomains)) {
            const QString user = GetAddressUser(receiver);
            const QString mailbox = FindMailboxFolder(mailFolder, user);
            // The account list decides who is a user; a folder left behind by a removed
            // account is nobody's mailbox.
            const bool known = !mailbox.isEmpty()
                && (m_isAccount ? m_isAccount(user) : FileExists(mailbox + u'/', true));
            if (known) {
                // With a check, an account whose folder is missing gets one made. Without a check,
                // a known recipient's folder already exists.
                complete = CopyTo(dropPath, mailbox, name, folders, bool(m_isAccount)) && complete;
            } else {
                complete = CopyTo(dropPath, CatchAllFolder(mailFolder), name, folders, true) && complete;
            }
        } else if (!queued) {
            queued = true;
            complete = CopyTo(dropPath, QueueFolder(mailFolder), name, folders, true) && complete;
        }
    }
    if (!complete) {
        m_log(kLogError, QStringLiteral("<SMTP> Message %1 stays in the drop folder and is "
                                        "delivered again at the next start").arg(name));
    }
    return complete;
}

bool CLocalDelivery::DeliverIncomingMessage(const QString& dropPath)
{
    // The single file counts as delivered only when it was both copied and deleted.
    return DeliverIncomingMessages({dropPath}) == 1;
}

int CLocalDelivery::DeliverIncomingMessages(const QStringList& dropPaths)
{
    // A message whose PlaceCopies failed is not added here: its drop file stays, and its copies
    // are not counted for flushing.
    struct SPlaced
    {
        QString dropPath;
        QStringList folders;
    };
    QList<SPlaced> placed;
    for (const QString& dropPath : dropPaths) {
        SPlaced message{dropPath, {}};
        if (PlaceCopies(dropPath, &message.folders))
            placed.append(message);
    }

    // A copy's name is on disk only once its folder is flushed; one flush serves every copy
    // that went into the folder.
    QStringList flushed;
    // A folder that failed to flush is not tried again in this call, and every message with a copy
    // in it stays in the drop folder.
    QStringList unflushed;
    for (const SPlaced& message : placed) {
        for (const QString& folder : message.folders) {
            // Each folder is flushed once: ten messages that all reached the queue folder need a
            // single SyncFolder call.
            if (flushed.contains(folder) || unflushed.contains(folder))
                continue;
            QString error;
            if (SyncFolder(folder, &error)) {
                flushed.append(folder);
            } else {
                unflushed.append(folder);
                m_log(kLogError, QStringLiteral("<SMTP> %1").arg(error));
            }
        }
    }

    int delivered = 0;
    for (const SPlaced& message : placed) {
        const QString name = message.dropPath.mid(message.dropPath.lastIndexOf(u'/') + 1);
        // A message with no folders, meaning no recipients, counts as on disk and is deleted.
        const bool onDisk = std::none_of(message.folders.begin(), message.folders.end(),
                                         [&unflushed](const QString& f) { return unflushed.contains(f); });
        if (!onDisk) {
            m_log(kLogError, QStringLiteral("<SMTP> Message %1 stays in the drop folder and is "
                                            "delivered again at the next start").arg(name));
            continue;
        }
        // A failed removal of a file that no longer exists still counts as delivered.
        if (!QFile::remove(message.dropPath) && FileExists(message.dropPath, false)) {
            m_log(kLogError, QStringLiteral("<SMTP> Cannot delete delivered message %1").arg(message.dropPath));
            continue;
        }
        ++delivered;
    }
    return delivered;
}

int CLocalDelivery::DeliverPendingMessages()
{
    QDir drop(DropFolder(m_config.MailFolder()));
    // Files that were still being written when the last run ended: no client was ever told
    // that they were taken, and no session runs yet.
    const QStringList leftovers{QStringLiteral("*") + QLatin1String(kStagingSuffix),
                                QStringLiteral("*") + QLatin1String(kBodySuffix),
                                QStringLiteral("*") + QLatin1String(kSpoolTempSuffix)};
    // QDir::Hidden also matches names starting with "."; a removal that fails is ignored.
    for (const QString& leftover : drop.entryList(leftovers, QDir::Files | QDir::Hidden))
        drop.remove(leftover);
    int delivered = 0;
    // Each file goes through DeliverIncomingMessage by itself, so its folders are flushed before
    // the next file is handled.
    for (const QString& name : drop.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        if (DeliverIncomingMessage(drop.filePath(name)))
            ++delivered;
    }
    return delivered;
}
