// The advisory lock (flock) that every writer of the settings file takes, so that the console,
// the daemon and larkspanctl can change the same store at once without losing each other's
// changes: each write reads the file, changes its one value and writes it back under the lock.
//
// Writers replace the file by renaming a new one over it, which would leave a lock on the old
// file behind. So a lock is taken on the file the path names, checked to still be that file
// once held, and taken again otherwise; a writer that replaces the file while holding the lock
// locks the new file before it renames it into place and hands it over with Replaced().
//
// Thread use: any thread. Locks nest within one thread (an inner lock of the same path is a
// no-op that shares the outer one); two threads of one process exclude each other like two
// processes do.
#pragma once

#include <QString>

class CFileLock
{
public:
    // Waits (bounded) for the lock on `path`, creating an empty file (mode 0600) when there is
    // none. IsHeld() tells whether it was taken; Error() says why not.
    explicit CFileLock(const QString& path);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool IsHeld() const { return m_held; }
    const QString& Error() const { return m_error; }

    // The calling thread holds the lock of `path` and has renamed a file over it whose
    // descriptor `fd` it locked before the rename: the lock moves to `fd` (taken over) and the
    // old file's lock is released, so waiters find the new file. Without a held lock `fd` is
    // simply closed.
    static void Replaced(const QString& path, int fd);

private:
    QString m_path;
    bool m_held = false;
    QString m_error;
};
