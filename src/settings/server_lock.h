// One server per settings store. Two servers on the same settings (two consoles, or a console
// and the daemon) would fight over the ports and overwrite each other's lists, so each takes a
// lock file beside the settings before it reads them, and keeps it until it ends.
//
// The lock file is the settings file's path followed by ".server.lock" (not ".lock": the profile
// backend takes that name for a moment at every write): the INI file's in INI mode,
// the profile's file (~/.config/Brannock/larkspan.conf) otherwise. It holds the holder's
// process id, so tools find the running server through it. Main thread only.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

class CSettingsStore;

// The single-server lock: the settings file's path followed by ".server.lock".
QString ServerLockPath(const CSettingsStore& store);

class CServerLock
{
public:
    explicit CServerLock(const CSettingsStore& store);
    ~CServerLock();

    // True when this process now holds the lock. False when a living process holds it
    // (HolderProcessId tells which) or when the lock file cannot be made (Error tells why).
    // A lock left behind by a process that has ended is taken over.
    bool TryLock();
    bool IsLocked() const;
    // After a failed TryLock: the holder's process id, 0 when the file could not be made.
    qint64 HolderProcessId() const { return m_holder; }
    QString Error() const { return m_error; }
    const QString& Path() const { return m_path; }

    // The lock file of a settings store.
    static QString LockPath(const CSettingsStore& store);
    // The process id of the living server that holds the lock file at `lockPath`, or 0 when
    // no server holds it. Only reads the file, so it never gets in the way of a server that
    // is starting.
    static qint64 RunningServerProcessId(const QString& lockPath);
    // What a second server on the same settings tells the operator before it ends.
    static QString AnotherServerMessage(qint64 processId);

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    qint64 m_holder = 0;
    QString m_error;
};
