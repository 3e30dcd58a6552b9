/*
 * Keeps the account list in memory under a mutex and moves it to and from the settings store. The
 * stored form is a binary archive image plus a separate space-separated entry naming the accounts
 * whose passwords compare exactly. LoadAccounts reads the list once at start, falling back to the
 * built-in account and saving it. The console replaces the list through RebuildAccounts, and
 * SaveAccounts then writes it. Mailbox folders are created for each account at load and on demand,
 * and are counted or removed by their .eml files.
 */
#include "accounts/account_store.h"

#include "accounts/durable_file.h"
#include "accounts/mail_folders.h"
#include "accounts/message_count.h"
#include "base/list_archive.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {
QStringList MessageFiles(const QString& folder)
{
    // QDir::Hidden is included, so '.eml' files whose names start with '.' are also counted and
    // removed.
    return QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files | QDir::Hidden);
}
} // namespace

CAccountStore::CAccountStore(CSettingsStore& store, std::function<QString()> mailFolder)
    : m_store(store), m_mailFolder(std::move(mailFolder))
{
}

CUserAccount CAccountStore::BuiltInAccount()
{
    return CUserAccount(QStringLiteral("admin"), QStringLiteral("Administrator"), QString());
}

CAccountStore::EStored CAccountStore::ReadStoredAccounts(const CSettingsStore& store,
                                                        QList<CUserAccount>* accounts,
                                                        int* imageSize)
{
    const Keys::ListKey& key = Keys::kUserAccounts;
    accounts->clear();
    QByteArray image;
    if (!store.GetProfileBinary(key.section, key.entry, &image))
        return EStored::Missing;
    if (imageSize)
        *imageSize = int(image.size());
    CArchiveReader reader(image);
    quint32 count = 0;
    // The size limit is tested before decoding, so an image at or over it is Unreadable even if it
    // would decode. One account that fails to decode discards every account read before it.
    bool whole = image.size() < key.sizeLimit && reader.ReadCount(&count);
    for (quint32 i = 0; whole && i < count; ++i) {
        CUserAccount account;
        whole = account.Serialize(reader);
        accounts->append(account);
    }
    if (!whole) {
        accounts->clear();
        return EStored::Unreadable;
    }
    // The exact-password flag is stored apart from the image and matched to accounts by user name
    // without regard to case. An account not named there keeps case-insensitive password
    // comparison.
    const QStringList exact =
        store.GetProfileString(key.section, Keys::kExactPasswords).split(u' ', Qt::SkipEmptyParts);
    for (CUserAccount& account : *accounts)
        account.exactPassword = exact.contains(account.userName, Qt::CaseInsensitive);
    return EStored::Read;
}

QByteArray CAccountStore::EncodeAccounts(const QList<CUserAccount>& accounts)
{
    CArchiveWriter writer(Keys::kUserAccounts.sizeLimit);
    writer.WriteCount(quint32(accounts.size()));
    for (const CUserAccount& account : accounts)
        account.Serialize(writer);
    return writer.Data();
}

bool CAccountStore::WriteExactPasswords(CSettingsStore& store,
                                       const QList<CUserAccount>& accounts)
{
    QStringList names;
    for (const CUserAccount& account : accounts) {
        if (account.exactPassword)
            names.append(account.userName);
    }
    return store.WriteProfileString(Keys::kUserAccounts.section, Keys::kExactPasswords,
                                    names.join(u' '));
}

bool CAccountStore::LoadAccounts()
{
    QList<CUserAccount> accounts;
    int imageSize = 0;
    const EStored stored = ReadStoredAccounts(m_store, &accounts, &imageSize);
    // An unreadable list is reported but not overwritten here. The in-memory list stays empty, and
    // the stored value stays as it was until the next SaveAccounts.
    if (stored == EStored::Unreadable)
        m_store.ReportError(QStringLiteral(
            "The stored user accounts (%1 bytes) could not be read; no account can log in "
            "until accounts are added").arg(imageSize));
    if (stored == EStored::Missing) {
        {
            // The lock is released before SaveAccounts, which takes it again through Accounts().
            // QMutex is not recursive, so holding it across that call would deadlock.
            QMutexLocker lock(&m_lock);
            m_accounts = {BuiltInAccount()};
        }
        SaveAccounts();
    } else {
        QMutexLocker lock(&m_lock);
        m_accounts = accounts;
    }

    const QString mailFolder = m_mailFolder();
    CreateDirectoryTree(MailRoot(mailFolder));
    for (const QString& user : UserNames()) {
        const QString folder = FindMailboxFolder(mailFolder, user);
        // An empty result, as for a name that is not a safe folder name, leaves that account
        // without a folder.
        if (!folder.isEmpty())
            CreateDirectoryTree(folder);
    }
    // Missing also returns false, even though the built-in account was just saved.
    return stored == EStored::Read;
}

bool CAccountStore::SaveAccounts()
{
    const Keys::ListKey& key = Keys::kUserAccounts;
    const QByteArray image = EncodeAccounts(Accounts());
    // An oversized list is refused before anything is written, so the stored image and its
    // ExactPasswords entry still match each other.
    if (image.size() >= key.sizeLimit) {
        m_store.ReportError(QStringLiteral(
            "The user accounts were not saved: their stored form would take %1 bytes (limit %2)")
                                .arg(image.size()).arg(key.sizeLimit));
        return false;
    }
    const QList<CUserAccount> accounts = Accounts();
    // The image is written first, then the exact-password names. If the second write fails, the
    // new image is left with the old names and false is returned.
    return m_store.WriteProfileBinary(key.section, key.entry, image)
        && WriteExactPasswords(m_store, accounts);
}

bool CAccountStore::Authenticate(const QString& userName, const QString& password) const
{
    // An account without a password cannot log in at all: the built-in account starts without
    // one, and with "AuthRemote" on by default it would open the relay to anyone.
    if (password.isEmpty())
        return false;
    QMutexLocker lock(&m_lock);
    for (const CUserAccount& account : m_accounts) {
        // The first account whose name matches decides the result; a later entry differing only in
        // letter case is never tried.
        if (account.userName.compare(userName, Qt::CaseInsensitive) != 0)
            continue;
        // For example, with stored 'Secret' and attempt 'secret', the login is refused when
        // exactPassword is set and accepted when it is not.
        const Qt::CaseSensitivity sensitivity =
            account.exactPassword ? Qt::CaseSensitive : Qt::CaseInsensitive;
        return account.password.compare(password, sensitivity) == 0;
    }
    return false;
}

bool CAccountStore::HasAccount(const QString& userName) const
{
    QMutexLocker lock(&m_lock);
    return std::any_of(m_accounts.begin(), m_accounts.end(), [&userName](const CUserAccount& a) {
        return a.userName.compare(userName, Qt::CaseInsensitive) == 0;
    });
}

void CAccountStore::RebuildAccounts(const QList<CUserAccount>& workingList)
{
    QMutexLocker lock(&m_lock);
    m_accounts = workingList;
}

QList<CUserAccount> CAccountStore::Accounts() const
{
    QMutexLocker lock(&m_lock);
    return m_accounts;
}

int CAccountStore::GetAccountCount() const
{
    QMutexLocker lock(&m_lock);
    return int(m_accounts.size());
}

QStringList CAccountStore::AccountsWithoutPassword() const
{
    QMutexLocker lock(&m_lock);
    QStringList names;
    for (const CUserAccount& account : m_accounts) {
        if (account.password.isEmpty())
            names.append(account.userName);
    }
    return names;
}

QStringList CAccountStore::UserNames() const
{
    QMutexLocker lock(&m_lock);
    QStringList names;
    for (const CUserAccount& account : m_accounts)
        names.append(account.userName);
    return names;
}

qint64 CAccountStore::CountStoredMessages() const
{
    // Each count walks the mailbox folders afresh through CountMailboxMessages; nothing is cached
    // between calls.
    return CountMailboxMessages(m_mailFolder(), UserNames()).files;
}

qint64 CAccountStore::GetMailboxDiskUsage() const
{
    return CountMailboxMessages(m_mailFolder(), UserNames()).bytes;
}

bool CAccountStore::CreateMailboxFolder(const QString& userName) const
{
    const QString folder = FindMailboxFolder(m_mailFolder(), userName);
    return !folder.isEmpty() && CreateDirectoryTree(folder);
}

bool CAccountStore::RemoveMailbox(const QString& userName, QString* error) const
{
    const QString folder = FindMailboxFolder(m_mailFolder(), userName);
    if (folder.isEmpty()) {
        // An empty folder path means the name could not be mapped to a safe folder, and this is
        // reported as EINVAL.
        if (error)
            *error = SystemErrorText(EINVAL);
        return false;
    }
    // Failures to remove single files are ignored; any file left behind makes rmdir below fail
    // with ENOTEMPTY.
    for (const QString& name : MessageFiles(folder))
        QFile::remove(folder + u'/' + name);
    // rmdir is not recursive, so subfolders and non-.eml files stop the removal and only mail is
    // deleted.
    if (::rmdir(QFile::encodeName(folder).constData()) == 0)
        return true;
    if (error)
        *error = SystemErrorText(errno);
    return false;
}
