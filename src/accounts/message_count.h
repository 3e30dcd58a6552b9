// Counting the messages of the mail store: the ".eml" files directly in a folder (subfolders
// and files of other names are not counted), their number and their total size in 64 bits.
// The statistics view runs these walks on a thread of its own, since a mailbox may hold tens of
// thousands of files; a file that appears or vanishes during a walk is simply counted or not.
//
// Thread use: pure functions over the file system; callable from any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>

struct SMessageCount
{
    qint64 files = 0;
    qint64 bytes = 0;

    SMessageCount& operator+=(const SMessageCount& other)
    {
        files += other.files;
        bytes += other.bytes;
        return *this;
    }
};

// The ".eml" files directly in `folder`; nothing for a folder that does not exist. A walk whose
// `stop` flag is raised ends early with what it has counted.
SMessageCount CountFolderMessages(const QString& folder, const std::atomic<bool>* stop = nullptr);

// The messages of the mailbox folders of `userNames` under `mailFolder`, each folder counted
// once even when two accounts differ only in the letter case of their names.
SMessageCount CountMailboxMessages(const QString& mailFolder, const QStringList& userNames,
                                   const std::atomic<bool>* stop = nullptr);
