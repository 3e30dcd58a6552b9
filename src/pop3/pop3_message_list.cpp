/*
 * Builds the session's message snapshot from a folder's file list and turns number arguments into
 * list indexes. ListMailboxMessages keeps the order that ListMessageFiles gives, so a client's
 * message number is the entry's position plus 1. MessageIndex relies on ParseNumber's clamping, so
 * out-of-range text gives -1 instead of wrapping round.
 */
#include "pop3/pop3_message_list.h"

#include "accounts/message_files.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

QList<CPop3Message> ListMailboxMessages(const QString& folder)
{
    QList<CPop3Message> messages;
    const QList<SMessageFile> files = ListMessageFiles(folder);
    if (files.isEmpty())
        return messages;
    // The folder is opened once so that each served size is computed against its descriptor; when
    // that open fails, the size from the listing is used instead.
    const int dirFd = ::open(QFile::encodeName(folder).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    messages.reserve(files.size());
    for (const SMessageFile& file : files) {
        CPop3Message message;
        message.path = prefix + QFile::decodeName(file.name);
        message.uniqueId = MessageUniqueId(file.name);
        message.size = dirFd < 0 ? file.size : ServedFileSize(dirFd, file.name.constData(), file.size);
        messages.append(message);
    }
    if (dirFd >= 0)
        ::close(dirFd);
    return messages;
}

QByteArray MessageUniqueId(QByteArrayView fileName)
{
    // dot > 0 keeps a name that starts with its only dot whole: ".hidden" stays ".hidden", while
    // "a.b.eml" gives "a.b".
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
        // Holding the value at INT_MAX + 1 lets "-2147483648" reach INT_MIN exactly, and a
        // positive "99999999999" ends as INT_MAX through the min below.
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1;   // held: only the limit matters from here on
    }
    if (negative)
        return static_cast<int>(-value);   // INT_MIN at most
    return static_cast<int>(std::min<qint64>(value, INT_MAX));
}

int MessageIndex(const QList<CPop3Message>& messages, QByteArrayView argument)
{
    // Widening before the subtraction keeps INT_MIN - 1 from overflowing; "0" and "-3" both give a
    // negative index and so -1.
    const qint64 index = qint64(ParseNumber(argument)) - 1;
    if (index < 0 || index >= messages.size())
        return -1;
    return static_cast<int>(index);
}
