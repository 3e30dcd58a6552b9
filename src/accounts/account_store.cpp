#include "accounts/account_store.h"

#include "accounts/durable_file.h"
#include "accounts/mail_folders.h"
#include "core/list_archive.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <unistd.h>

namespace {
QStringList MessageFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files | QDir::Hidden);
}
} // namespace

CAccountStore::CAccountStore(CSettingsStore& store, std::function<QString()> mailFolder)
    : m_store(store), m_mailFolder(std::move(mailFolder))
{
}

bool CAccountStore::LoadAccounts()
{
    const Keys::ListKey& key = Keys::kUserAccounts;
    QByteArray image;
    bool loaded = false;
    QList<CUserAccount> accounts;
    if (m_store.GetProfileBinary(key.section, key.entry, &image)) {
        CArchiveReader reader(image);
        quint32 count = 0;
        bool whole = image.size() < key.sizeLimit && reader.ReadCount(&count);
        for (quint32 i = 0; whole && i < count; ++i) {
            CUserAccount account;
            whole = account.Serialize(reader);
            accounts.append(account);
        }
        if (whole) {
            loaded = true;
        } else {
            accounts.clear();
            m_store.ReportError(QStringLiteral(
                "The stored user accounts (%1 bytes) could not be read; no account can log in "
                "until accounts are added").arg(image.size()));
        }
        {
            QMutexLocker lock(&m_lock);
            m_accounts = accounts;
        }
    } else {
        {
            QMutexLocker lock(&m_lock);
            m_accounts = {CUserAccount(QStringLiteral("admin"), QStringLiteral("Administrator"),
                                       QString())};
        }
        SaveAccounts();
    }

    const QString mailFolder = m_mailFolder();
    CreateDirectoryTree(MailRoot(mailFolder));
    for (const QString& user : UserNames()) {
        const QString folder = FindMailboxFolder(mailFolder, user);
        if (!folder.isEmpty())
            CreateDirectoryTree(folder);
    }
    return loaded;
}

bool CAccountStore::SaveAccounts()
{
    const Keys::ListKey& key = Keys::kUserAccounts;
    CArchiveWriter writer(key.sizeLimit);
    {
        QMutexLocker lock(&m_lock);
        writer.WriteCount(quint32(m_accounts.size()));
        for (const CUserAccount& account : m_accounts)
            account.Serialize(writer);
    }
    if (writer.Data().size() >= key.sizeLimit) {
        m_store.ReportError(QStringLiteral(
            "The user accounts were not saved: their stored form would take %1 bytes (limit %2)")
                                .arg(writer.Data().size()).arg(key.sizeLimit));
        return false;
    }
    return m_store.WriteProfileBinary(key.section, key.entry, writer.Data());
}

bool CAccountStore::Authenticate(const QString& userName, const QString& password) const
{
    QMutexLocker lock(&m_lock);
    for (const CUserAccount& account : m_accounts) {
        if (account.userName.compare(userName, Qt::CaseInsensitive) == 0
            && account.password.compare(password, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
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

QStringList CAccountStore::UserNames() const
{
    QMutexLocker lock(&m_lock);
    QStringList names;
    for (const CUserAccount& account : m_accounts)
        names.append(account.userName);
    return names;
}

void CAccountStore::ForEachMessage(const std::function<void(qint64 size)>& visit) const
{
    const QString mailFolder = m_mailFolder();
    for (const QString& user : UserNames()) {
        const QString folder = FindMailboxFolder(mailFolder, user);
        if (folder.isEmpty())
            continue;
        for (const QString& name : MessageFiles(folder))
            visit(QFileInfo(folder + u'/' + name).size());
    }
}

qint64 CAccountStore::CountStoredMessages() const
{
    qint64 count = 0;
    ForEachMessage([&count](qint64) { ++count; });
    return count;
}

qint64 CAccountStore::GetMailboxDiskUsage() const
{
    qint64 bytes = 0;
    ForEachMessage([&bytes](qint64 size) { bytes += size; });
    return bytes;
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
        if (error)
            *error = SystemErrorText(EINVAL);
        return false;
    }
    for (const QString& name : MessageFiles(folder))
        QFile::remove(folder + u'/' + name);
    if (::rmdir(QFile::encodeName(folder).constData()) == 0)
        return true;
    if (error)
        *error = SystemErrorText(errno);
    return false;
}
