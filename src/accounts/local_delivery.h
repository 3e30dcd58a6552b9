// Local delivery: distributes each spool file of the drop folder into the mailbox folders of
// its local recipients and, once, into the queue folder for the relay, then deletes it.
//
// Every copy is complete and on disk before its name appears, and the drop file is deleted only
// after every copy succeeded. When a copy fails the drop file stays (with the copies already
// made) and is delivered again by DeliverPendingMessages at the next start; a copy made again
// replaces the earlier one of the same name.
//
// Thread use: the main thread only (the engine calls it for each incoming-message event and
// once at start-up). Lines go to the LogSink: progress at trace level, failures at error level.
#pragma once

#include "base/server_events.h"

#include <QString>
#include <functional>

class CLiveConfig;
class CSettingsStore;

class CLocalDelivery
{
public:
    // Reads the mail folder and the local domains from `config` and "CatchAllAccount" from
    // `store` afresh for every message.
    CLocalDelivery(const CLiveConfig& config, const CSettingsStore& store, LogSink log);

    // True when `userName` (any letter case) is an account. Any thread the caller delivers on.
    using AccountCheck = std::function<bool(const QString& userName)>;
    // Makes delivery follow the account list: a local recipient that is an account goes to its
    // mailbox folder (made when missing), any other to the catch-all account, whatever folders
    // are on disk; the folder of a removed account gets no more mail. Without a check, the
    // folders on disk decide, as for tools that have no account list.
    void SetAccountCheck(AccountCheck isAccount) { m_isAccount = std::move(isAccount); }

    // Delivers the spool file at `dropPath`. A recipient in a local domain goes to its mailbox
    // folder (FindMailboxFolder) when it is an account (SetAccountCheck; without a check, when
    // that folder exists), otherwise to the catch-all account's
    // folder (created when missing); a user part that could name another folder ("", ".", "..",
    // or one holding "/" or "\") counts as unknown. Any other recipient makes one queue copy.
    // A file without recipients is deleted without copies. True when the drop file was
    // delivered and deleted; false when it stays in the drop folder (a failure was logged).
    bool DeliverIncomingMessage(const QString& dropPath);

    // Delivers several spool files as DeliverIncomingMessage does each, but flushes every
    // folder that received copies once for all of them, before any drop file is deleted.
    // Returns the number of drop files delivered and deleted.
    int DeliverIncomingMessages(const QStringList& dropPaths);

    // Delivers every ".eml" file left in the drop folder, in name order, and removes the files
    // a crash may have left there half-written (message texts, unrenamed spool files, staging
    // copies). Call at start-up before the listeners open: a session's files are in use then.
    // Returns the number of files delivered and deleted.
    int DeliverPendingMessages();

private:
    // Places every copy of one message without flushing the folders, which it adds to
    // `folders`. False when the message must stay in the drop folder (the failure was logged).
    bool PlaceCopies(const QString& dropPath, QStringList* folders);
    // With `makeFolder` the folder is made first where it is missing (durably, see
    // CreateFolderDurably).
    bool CopyTo(const QString& dropPath, const QString& folder, const QString& name,
                QStringList* folders, bool makeFolder = false);
    QString CatchAllFolder(const QString& mailFolder);

    const CLiveConfig& m_config;
    const CSettingsStore& m_store;
    LogSink m_log;
    AccountCheck m_isAccount;
};
