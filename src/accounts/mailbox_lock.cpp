#include "accounts/mailbox_lock.h"

#include "accounts/mailbox_index.h"
#include "core/file_lock.h"

#include <QDir>

CMailboxLock::CMailboxLock(const QString& folder)
{
    const QString indexFolder = folder + u'/' + QLatin1String(CMailboxIndex::kIndexFolderName);
    // A missing index folder shows as a lock that cannot be made; its reason is the error.
    QDir().mkdir(indexFolder);
    m_lock = std::make_unique<CFileLock>(indexFolder + QStringLiteral("/lock"));
    if (!m_lock->IsHeld())
        m_error = m_lock->Error();
}

CMailboxLock::~CMailboxLock() = default;

bool CMailboxLock::IsHeld() const
{
    return m_lock && m_lock->IsHeld();
}
