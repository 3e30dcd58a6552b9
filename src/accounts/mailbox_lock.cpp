#include "accounts/mailbox_lock.h"

#include "accounts/mailbox_index.h"
#include "base/file_lock.h"

#include <QFile>

#include <sys/stat.h>

CMailboxLock::CMailboxLock(const QString& folder)
{
    const QString indexFolder = folder + u'/' + QLatin1String(CMailboxIndex::kIndexFolderName);
    // The owner's alone, like the message files. A folder that cannot be made shows as a lock
    // that cannot be taken, whose reason is the error.
    ::mkdir(QFile::encodeName(indexFolder).constData(), 0700);
    m_lock = std::make_unique<CFileLock>(indexFolder + QStringLiteral("/lock"));
    if (!m_lock->IsHeld())
        m_error = m_lock->Error();
}

CMailboxLock::~CMailboxLock() = default;

bool CMailboxLock::IsHeld() const
{
    return m_lock && m_lock->IsHeld();
}
