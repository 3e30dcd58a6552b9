#include "base/file_lock.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holders hold the lock for one read and one write of a small file; a wait this long means a
// writer hangs, and the caller is better told than blocked for good.
constexpr int kWaitSlices = 3000;
constexpr int kSliceMs = 10;

struct SHeld
{
    int fd = -1;
    int depth = 0;
};

// The locks this thread holds, by absolute path.
QHash<QString, SHeld>& HeldLocks()
{
    thread_local QHash<QString, SHeld> held;
    return held;
}

QString Key(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// True when `fd` is still the file that `path` names.
bool StillNamed(int fd, const QByteArray& path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Opens and locks the file `path` names now; -1 with `error` set on failure.
int LockNamedFile(const QByteArray& native, QString* error)
{
    for (int slice = 0; slice < kWaitSlices; ++slice) {
        int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A writer may have renamed a new file into place while this one waited.
            if (StillNamed(fd, native))
                return fd;
            ::close(fd);
            continue;
        }
        const int failure = errno;
        ::close(fd);
        if (failure != EWOULDBLOCK && failure != EINTR) {
            *error = QString::fromLocal8Bit(std::strerror(failure));
            return -1;
        }
        QThread::msleep(kSliceMs);
    }
    *error = QStringLiteral("it stays locked by another program");
    return -1;
}

} // namespace

CFileLock::CFileLock(const QString& path) : m_path(Key(path))
{
    SHeld& held = HeldLocks()[m_path];
    if (held.depth == 0) {
        QString reason;
        held.fd = LockNamedFile(QFile::encodeName(m_path), &reason);
        if (held.fd < 0) {
            HeldLocks().remove(m_path);
            m_error = QStringLiteral("cannot lock %1: %2").arg(m_path, reason);
            return;
        }
    }
    ++held.depth;
    m_held = true;
}

CFileLock::~CFileLock()
{
    if (!m_held)
        return;
    auto it = HeldLocks().find(m_path);
    if (it == HeldLocks().end())
        return;
    if (--it->depth == 0) {
        ::close(it->fd);   // closing the last descriptor releases the lock
        HeldLocks().erase(it);
    }
}

void CFileLock::Replaced(const QString& path, int fd)
{
    auto it = HeldLocks().find(Key(path));
    if (it == HeldLocks().end()) {
        ::close(fd);
        return;
    }
    ::close(it->fd);
    it->fd = fd;
}
