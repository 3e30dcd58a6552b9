#include "pop3/pop3_message_list.h"

#include "accounts/durable_file.h"
#include "accounts/served_message.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct ListedFile
{
    QByteArray name;
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

// The size RETR gives for the file (see ServedSize); the file's size when it cannot be read.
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
} // namespace

QList<CPop3Message> ListMailboxMessages(const QString& folder)
{
    QList<CPop3Message> messages;
    if (folder.isEmpty())
        return messages;
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        return messages;
    const int dirFd = ::dirfd(dir);
    QList<ListedFile> files;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || name.endsWith(kStagingSuffix))
            continue;
        struct stat info{};
        // Follows a link: what counts is the file the client would be sent.
        if (::fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.append({name, ServedFileSize(dirFd, entry->d_name, info.st_size),
                      static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
    }
    ::closedir(dir);

    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.name < b.name;
    });
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    messages.reserve(files.size());
    for (const ListedFile& file : files) {
        CPop3Message message;
        message.path = prefix + QFile::decodeName(file.name);
        message.uniqueId = MessageUniqueId(file.name);
        message.size = file.size;
        messages.append(message);
    }
    return messages;
}

QByteArray MessageUniqueId(QByteArrayView fileName)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    return (dot > 0 ? fileName.first(dot) : fileName).toByteArray();
}

int ParseNumber(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    qint64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1;   // held: only the limit matters from here on
    }
    if (negative)
        return static_cast<int>(-value);   // INT_MIN at most
    return static_cast<int>(std::min<qint64>(value, INT_MAX));
}

int MessageIndex(const QList<CPop3Message>& messages, QByteArrayView argument)
{
    const qint64 index = qint64(ParseNumber(argument)) - 1;
    if (index < 0 || index >= messages.size())
        return -1;
    return static_cast<int>(index);
}
