/*
 * Lists a folder's regular files with their size and nanosecond modification time, sorted oldest
 * first, and sizes single message files. Each size opens the file relative to a directory
 * descriptor and reads its envelope with ReadServedMessage, then asks ServedSize or
 * ClientTextSize; the raw file size is used when the file cannot be opened or read.
 */
#include "accounts/message_files.h"

#include "accounts/durable_file.h"
#include "accounts/served_message.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QList<SMessageFile> ListMessageFiles(const QString& folder)
{
    QList<SMessageFile> files;
    if (folder.isEmpty())
        return files;
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        return files;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || name.endsWith(kStagingSuffix))
            continue;
        struct stat info{};
        // Follows a link: what counts is the file the client would be sent.
        if (::fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Seconds and nanoseconds join into one count: 5 s and 200 ns give 5000000200.
        files.append({name, static_cast<qint64>(info.st_size),
                      static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
    }
    ::closedir(dir);

    // The name breaks ties between files with the same timestamp, so every listing gives the same
    // order.
    std::sort(files.begin(), files.end(), [](const SMessageFile& a, const SMessageFile& b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.name < b.name;
    });
    return files;
}

qint64 ServedFileSize(int dirFd, const char* name, qint64 fileSize)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fileSize;
    SServedMessage served;
    const qint64 size = ReadServedMessage(fd, fileSize, &served) ? ServedSize(fd, fileSize, served)
                                                                 : fileSize;
    ::close(fd);
    return size;
}

qint64 ClientFileSize(int dirFd, const char* name, qint64 fileSize)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fileSize;
    SServedMessage served;
    // ClientTextSize gives -1 when streaming fails; that case, like an unreadable envelope, falls
    // back to the file's own size.
    const qint64 size = ReadServedMessage(fd, fileSize, &served) ? ClientTextSize(fd, fileSize, served) : -1;
    ::close(fd);
    return size < 0 ? fileSize : size;
}
