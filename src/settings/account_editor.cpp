/*
 * Every account change runs through ChangeAccounts: it takes the settings file's lock, rereads the
 * stored list, lets a lambda edit the list or return a refusal, stores the list and then publishes
 * it to a running server. Folder moves that must be undone when the store fails happen inside that
 * lambda, under the lock. Making the new mailbox folder and deleting mail happen after the store.
 * Once a change is stored the answer is Done even when later folder work fails, and its text ends
 * with the m_effect text.
 */
#include "settings/account_editor.h"

#include "accounts/account_rules.h"
#include "accounts/account_store.h"
#include "accounts/durable_file.h"
#include "accounts/mail_folders.h"
#include "accounts/message_count.h"
#include "base/file_lock.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "settings/entry_rules.h"
#include "settings/server_control.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared without regard to case, so the built-in account's name in any other letter case counts
// as the admin account.
bool IsAdmin(const QString& userName)
{
    return userName.compare(CAccountStore::BuiltInAccount().userName, Qt::CaseInsensitive) == 0;
}

QString CheckFullName(const QString& fullName)
{
    return HasControlCharacter(fullName)
               ? QStringLiteral("The full name cannot contain line breaks or other control "
                                "characters.")
               : QString();
}

} // namespace

// Two passes let an exact match win. With "bob" and "Bob" stored, looking up "Bob" finds the
// second, while "BOB" falls back to the first case-insensitive match, "bob".
qsizetype FindAccount(const QList<CUserAccount>& accounts, const QString& userName)
{
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (accounts[i].userName == userName)
            return i;
    }
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (accounts[i].userName.compare(userName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

CAccountEditor::CAccountEditor(CSettingsStore& store, IServerControl* server,
                               std::function<QString()> mailFolder, std::function<QString()> effect)
    : m_store(store), m_server(server), m_mailFolder(std::move(mailFolder)),
      m_effect(std::move(effect))
{
}

// A missing list yields the built-in account alone, so the first change stores that account
// together with the change.
QList<CUserAccount> CAccountEditor::Accounts(QString* problem) const
{
    QList<CUserAccount> accounts;
    switch (CAccountStore::ReadStoredAccounts(m_store, &accounts)) {
    case CAccountStore::EStored::Missing:
        // What the server creates at its first start.
        accounts = {CAccountStore::BuiltInAccount()};
        break;
    case CAccountStore::EStored::Unreadable:
        // The list is left as the read returned it. ChangeAccounts calls Accounts without a
        // problem pointer, so a change made now stores over the unreadable list.
        if (problem)
            *problem = QStringLiteral("The stored user accounts cannot be read; a change "
                                      "replaces them.");
        break;
    case CAccountStore::EStored::Read:
        break;
    }
    return accounts;
}

QString CAccountEditor::Store(const QList<CUserAccount>& accounts) const
{
    const Keys::ListKey& key = Keys::kUserAccounts;
    const QByteArray image = CAccountStore::EncodeAccounts(accounts);
    // The stored form must be strictly smaller than the key's limit, so the largest accepted size
    // is sizeLimit - 1. With a limit of 4096, a 4096-byte image is refused and the message names
    // 4095 bytes.
    if (image.size() >= key.sizeLimit)
        return QStringLiteral("The user accounts are full: their stored form would take %1 "
                              "bytes, and the limit is %2 bytes.")
            .arg(image.size()).arg(key.sizeLimit - 1);
    if (!m_store.WriteProfileBinary(key.section, key.entry, image)
        || !CAccountStore::WriteExactPasswords(m_store, accounts))
        return m_store.LastError();
    return QString();
}

void CAccountEditor::Publish(const QList<CUserAccount>& accounts) const
{
    if (m_server)
        m_server->Accounts().RebuildAccounts(accounts);
}

QString CAccountEditor::MakeMailbox(const QString& userName) const
{
    const QString mailFolder = m_mailFolder();
    const QString folder = FindMailboxFolder(mailFolder, userName);
    CreateDirectoryTree(folder);
    if (!FileExists(folder, true))
        return QStringLiteral("its mailbox folder %1 could not be made").arg(folder);
    struct stat root {}, made {};
    // This only applies when running as root. Both folders are stat'ed, and the new one is chowned
    // only if its owner or group differs from the mail root's. A failed stat skips the handover
    // without an error; only a failed chown is reported.
    if (::geteuid() == 0
        && ::stat(QFile::encodeName(MailRoot(mailFolder)).constData(), &root) == 0
        && ::stat(QFile::encodeName(folder).constData(), &made) == 0
        && (made.st_uid != root.st_uid || made.st_gid != root.st_gid)
        && ::chown(QFile::encodeName(folder).constData(), root.st_uid, root.st_gid) != 0)
        return QStringLiteral("its mailbox folder %1 could not be given to the mail folder's "
                              "owner: %2").arg(folder, SystemErrorText(errno));
    return QString();
}

QString CAccountEditor::MoveMailbox(const QString& from, const QString& to) const
{
    const QString mailFolder = m_mailFolder();
    const QString source = FindMailboxFolder(mailFolder, from);
    // The target is built from `to` as written, not looked up, so a rename that only changes
    // letter case gives the folder the new spelling.
    const QString target = MailRoot(mailFolder) + u'/' + to;
    if (!FileExists(source, true) || source == target)
        return QString();   // nothing to move; the new name's folder is made after the change
    // Folders are matched without regard to case: a folder that only differs from the new name
    // in case is another account's mail, unless it is this account's own folder.
    const QString existing = FindMailboxFolder(mailFolder, to);
    // For a case-only rename the lookup of `to` finds the source itself, and the move goes on. Any
    // other folder already under that name refuses the rename rather than being merged or
    // overwritten.
    if (existing != source && QFile::exists(existing))
        return QStringLiteral("A folder named '%1' already exists in the mail folder.")
            .arg(QFileInfo(existing).fileName());
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return QStringLiteral("The mailbox folder %1 could not be moved to %2: %3")
            .arg(source, target, SystemErrorText(errno));
    return QString();
}

qint64 CAccountEditor::LeftOverMessages(const QString& userName) const
{
    const QString folder = FindMailboxFolder(m_mailFolder(), userName);
    if (folder.isEmpty() || !FileExists(folder, true))
        return 0;
    return CountFolderMessages(folder).files;
}

SChangeResult CAccountEditor::ChangeAccounts(
    const std::function<QString(QList<CUserAccount>&)>& change,
    const std::function<void(bool stored)>& afterStore)
{
    QList<CUserAccount> accounts;
    {
        // The lock lives until the end of this block, covering the read, the edit, the store and
        // afterStore. Publish runs only after the lock is released.
        const auto lock = m_store.Lock();
        if (!lock->IsHeld())
            return SChangeResult::Refused(m_store.LastError());
        accounts = Accounts();
        if (const QString reason = change(accounts); !reason.isEmpty())
            return SChangeResult::Refused(reason);
        const QString reason = Store(accounts);
        // afterStore runs before a failed store is reported, so Edit can move a renamed folder
        // back while the lock is still held.
        if (afterStore)
            afterStore(reason.isEmpty());
        if (!reason.isEmpty())
            return SChangeResult::Refused(reason);
    }
    Publish(accounts);
    return SChangeResult::Done(QString());
}

SChangeResult CAccountEditor::Add(const CUserAccount& account, bool startEmpty)
{
    for (const QString& reason : {CheckAccountName(account.userName),
                                  CheckPassword(account.password),
                                  CheckFullName(account.fullName)}) {
        if (!reason.isEmpty())
            return SChangeResult::Refused(reason);
    }
    QString movedAside;
    const SChangeResult stored = ChangeAccounts([&](QList<CUserAccount>& accounts) -> QString {
        // FindAccount's case-insensitive fallback makes "Bob" a duplicate of a stored "bob".
        const qsizetype found = FindAccount(accounts, account.userName);
        if (found >= 0)
            return QStringLiteral("An account named '%1' already exists.")
                .arg(accounts[found].userName);
        // The old folder is moved aside inside the change, so a failed rename refuses the add
        // before anything is stored. The aside name is the old path plus ".old-" and the local
        // time to the second.
        if (startEmpty && LeftOverMessages(account.userName) > 0) {
            const QString old = FindMailboxFolder(m_mailFolder(), account.userName);
            const QString aside = old + QDateTime::currentDateTime().toString(
                                            QStringLiteral("'.old-'yyyyMMdd-hhmmss"));
            if (::rename(QFile::encodeName(old).constData(), QFile::encodeName(aside).constData()) != 0)
                return QStringLiteral("The old mailbox folder %1 could not be moved to %2: %3")
                    .arg(old, aside, SystemErrorText(errno));
            movedAside = aside;
        }
        accounts.append(account);
        accounts.last().exactPassword = true;
        return QString();
    });
    if (!stored.ok)
        return stored;
    // From here on the account is stored, so every answer is Done. The folder is made after the
    // lock was released.
    if (const QString problem = MakeMailbox(account.userName); !problem.isEmpty())
        return SChangeResult::Done(QStringLiteral("The account was added, but %1. %2")
                                       .arg(problem, m_effect()));
    if (!movedAside.isEmpty())
        return SChangeResult::Done(QStringLiteral("The account starts with an empty mailbox; the "
                                                  "old messages are kept in %1. %2")
                                       .arg(movedAside, m_effect()));
    // Mail kept from an earlier account of this name now belongs to this one: say so.
    if (const qint64 left = LeftOverMessages(account.userName); left > 0)
        return SChangeResult::Done(
            QStringLiteral("Its mailbox folder %1 already held %2 message(s), left by an "
                           "earlier account of that name; the new account has them. %3")
                .arg(FindMailboxFolder(m_mailFolder(), account.userName))
                .arg(left)
                .arg(m_effect()));
    return SChangeResult::Done(m_effect());
}

SChangeResult CAccountEditor::Edit(const QString& userName, const CUserAccount& changed)
{
    // The name is not checked here. Only a new name is checked, inside the change, so a stored
    // name that fails today's rules can still be edited without renaming.
    for (const QString& reason : {CheckPassword(changed.password),
                                  CheckFullName(changed.fullName)}) {
        if (!reason.isEmpty())
            return SChangeResult::Refused(reason);
    }
    QString oldName;
    bool rename = false;
    const auto change = [&](QList<CUserAccount>& accounts) -> QString {
        // oldName keeps the stored spelling, which the folder move and afterStore use.
        const qsizetype index = FindAccount(accounts, userName);
        if (index < 0)
            return QStringLiteral("There is no account '%1'.").arg(userName);
        oldName = accounts[index].userName;
        if (changed.userName != oldName) {
            // IsAdmin tests the stored name, so the admin account cannot be renamed even by a
            // change of letter case.
            if (IsAdmin(oldName))
                return QStringLiteral("The admin account cannot be renamed.");
            if (const QString reason = CheckAccountName(changed.userName); !reason.isEmpty())
                return reason;
            // Compared with the other accounts only, so that a change of letter case is taken.
            for (qsizetype i = 0; i < accounts.size(); ++i) {
                if (i != index
                    && accounts[i].userName.compare(changed.userName, Qt::CaseInsensitive) == 0)
                    return QStringLiteral("An account named '%1' already exists.")
                        .arg(accounts[i].userName);
            }
            // The folder moves under the lock, and rename is set only after the move worked, so
            // afterStore moves back only a folder that was actually moved.
            if (const QString reason = MoveMailbox(oldName, changed.userName); !reason.isEmpty())
                return reason;
            rename = true;
        }
        // A password set now is compared exactly; one left as it was keeps its comparison.
        const bool exact = accounts[index].exactPassword || changed.password != accounts[index].password;
        accounts[index] = changed;
        accounts[index].exactPassword = exact;
        return QString();
    };
    // Still under the lock: a store that failed moves the folder back; one that worked takes
    // "CatchAllAccount" along to the new name.
    const auto afterStore = [&](bool stored) {
        if (!rename)
            return;
        if (!stored) {
            MoveMailbox(changed.userName, oldName);
            return;
        }
        const QString catchAll = m_store.GetProfileString(Keys::kSettings, Keys::kCatchAllAccount,
                                                          Defaults::kCatchAllAccount);
        // The catch-all setting is matched without regard to case and rewritten with the new
        // spelling; any other catch-all value is left alone.
        if (catchAll.compare(oldName, Qt::CaseInsensitive) == 0)
            m_store.WriteProfileString(Keys::kSettings, Keys::kCatchAllAccount, changed.userName);
    };
    if (const SChangeResult stored = ChangeAccounts(change, afterStore); !stored.ok)
        return stored;
    // A rename whose old folder did not exist leaves no folder under the new name, and this call
    // makes it. An account that was not renamed also gets its folder if it is missing.
    if (const QString problem = MakeMailbox(changed.userName); !problem.isEmpty())
        return SChangeResult::Done(QStringLiteral("The account was changed, but %1. %2")
                                       .arg(problem, m_effect()));
    return SChangeResult::Done(m_effect());
}

SChangeResult CAccountEditor::SetPassword(const QString& userName, const QString& password)
{
    // The list is read without the lock only to find the account; Edit rereads it under the lock.
    // Passing the stored spelling as both lookup name and new name means Edit sees no rename:
    // "BOB" resolves to "bob", and the copy keeps "bob".
    const QList<CUserAccount> accounts = Accounts();
    const qsizetype index = FindAccount(accounts, userName);
    if (index < 0)
        return SChangeResult::Refused(QStringLiteral("There is no account '%1'.").arg(userName));
    CUserAccount changed = accounts[index];
    changed.password = password;
    return Edit(changed.userName, changed);
}

SChangeResult CAccountEditor::Remove(const QString& userName, bool deleteMail)
{
    if (IsAdmin(userName))
        return SChangeResult::Refused(QStringLiteral("You can't delete the admin account!"));
    QString removed;
    const SChangeResult stored = ChangeAccounts([&](QList<CUserAccount>& accounts) -> QString {
        const qsizetype index = FindAccount(accounts, userName);
        if (index < 0)
            return QStringLiteral("There is no account '%1'.").arg(userName);
        removed = accounts.takeAt(index).userName;
        return QString();
    });
    if (!stored.ok)
        return stored;
    // The account is already removed from the store here. A mail folder that cannot be deleted
    // therefore gives Done with the error text, not a refusal, and a missing folder is skipped.
    if (deleteMail) {
        CAccountStore folders(m_store, m_mailFolder);
        QString error;
        const QString folder = FindMailboxFolder(m_mailFolder(), removed);
        if (FileExists(folder, true) && !folders.RemoveMailbox(removed, &error))
            return SChangeResult::Done(QStringLiteral("The account was removed, but its mailbox "
                                                      "folder %1 could not be removed: %2. %3")
                                           .arg(folder, error, m_effect()));
    }
    return SChangeResult::Done(m_effect());
}
