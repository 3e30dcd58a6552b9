/*
 * Counts the ".eml" files and bytes of one folder by a directory walk, and sums those counts over
 * the mailbox folders of several users; the stop flag is checked before each file, so raising it
 * returns a partial total.
 */
#include "accounts/message_count.h"

#include "accounts/mail_folders.h"

#include <QDirIterator>
#include <QSet>

namespace {
bool Stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}
} // namespace

SMessageCount CountFolderMessages(const QString& folder, const std::atomic<bool>* stop)
{
    SMessageCount count;
    QDirIterator files(folder, {QStringLiteral("*.eml")}, QDir::Files | QDir::Hidden);
    while (files.hasNext() && !Stopped(stop)) {
        files.next();
        ++count.files;
        count.bytes += files.fileInfo().size();
    }
    return count;
}

SMessageCount CountMailboxMessages(const QString& mailFolder, const QStringList& userNames,
                                   const std::atomic<bool>* stop)
{
    SMessageCount count;
    // Two user names can resolve to the same folder through FindMailboxFolder, and this set keeps
    // that folder from being counted twice.
    QSet<QString> counted;
    for (const QString& user : userNames) {
        const QString folder = FindMailboxFolder(mailFolder, user);
        if (folder.isEmpty() || counted.contains(folder) || Stopped(stop))
            continue;
        counted.insert(folder);
        count += CountFolderMessages(folder, stop);
    }
    return count;
}
