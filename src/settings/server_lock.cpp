/*
 * Builds the path of the single-server lock and takes that lock with a QLockFile, which the
 * CServerLock object keeps open for as long as it lives. A failed attempt records either the
 * holder's process id or an error text. RunningServerProcessId reads the same file without locking
 * it.
 */
#include "settings/server_lock.h"

#include "base/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <cerrno>
#include <csignal>

QString ServerLockPath(const CSettingsStore& store)
{
    return store.FilePath() + QStringLiteral(".server.lock");
}

CServerLock::CServerLock(const CSettingsStore& store) : m_path(LockPath(store)) {}

CServerLock::~CServerLock() = default;

QString CServerLock::LockPath(const CSettingsStore& store)
{
    return ServerLockPath(store);
}

bool CServerLock::TryLock()
{
    // A lock this object already holds is reported at once, without touching the file.
    if (IsLocked())
        return true;
    m_holder = 0;
    m_error.clear();
    // The profile's folder does not exist before the first setting is written.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_lock = std::make_unique<QLockFile>(m_path);
    // Only a dead holder's lock is stale: a server may run for months.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    // LockFailedError means another process holds the lock; if its lock info cannot be read,
    // m_holder stays 0.
    if (m_lock->error() == QLockFile::LockFailedError) {
        QString host;
        QString application;
        m_lock->getLockInfo(&m_holder, &host, &application);
    } else {
        m_error = QStringLiteral("Cannot create the lock file '%1': a second server on these settings "
                                 "would not be refused.").arg(m_path);
    }
    // Dropping the failed QLockFile leaves IsLocked false, so a later TryLock starts afresh.
    m_lock.reset();
    return false;
}

bool CServerLock::IsLocked() const
{
    return m_lock && m_lock->isLocked();
}

qint64 CServerLock::RunningServerProcessId(const QString& lockPath)
{
    QLockFile file(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!file.getLockInfo(&pid, &host, &application) || pid <= 0)
        return 0;
    // A process id recorded on another host cannot be checked here, so it names no local server.
    if (host != QSysInfo::machineHostName())
        return 0;
    // A file left by a process that has ended names nobody.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return 0;
    // Signal 0 sends nothing; a failure other than ESRCH, such as EPERM for another user's
    // process, still counts as living.
    return pid;
}

QString CServerLock::AnotherServerMessage(qint64 processId)
{
    return QStringLiteral("Another Larkspan server uses these settings (process %1).").arg(processId);
}
