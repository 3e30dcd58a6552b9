#include "pop3/pop3_message_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CPop3MessageFile::~CPop3MessageFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CPop3MessageFile::Open(const QString& path)
{
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; reads of a regular file ignore it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_size = static_cast<qint64>(info.st_size);
    // A large file is read once from the start: let the kernel read ahead generously.
    if (m_size > 64 * 1024)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}
