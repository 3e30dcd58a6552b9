// The message files of a mailbox folder as every reader of a mailbox sees them: POP3 numbers
// them in this order, and the mailbox index gives new files their UIDs in it.
//
// Thread use: pure functions over the file system; callable from any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct SMessageFile
{
    QByteArray name;         // the file name as the system gives it
    qint64 size = 0;         // the file's size in bytes
    qint64 modifiedNs = 0;   // modification time, nanoseconds since 1970
};

// Every regular file directly in `folder` (any name, hidden ones too; a link counts as the file
// it names), without subfolders and without staging copies that local delivery has not finished,
// in arrival order: the oldest first, by modification time, then by name. A folder that does
// not exist (or an empty path) gives an empty list.
QList<SMessageFile> ListMessageFiles(const QString& folder);

// The size served for the file `name` in the folder open on `dirFd` whose size is `fileSize`
// (ServedSize); the file's size when it cannot be read.
qint64 ServedFileSize(int dirFd, const char* name, qint64 fileSize);

// The size of the message as the client reads it (ClientTextSize) for the file `name` in the
// folder open on `dirFd`; the file's size when it cannot be read.
qint64 ClientFileSize(int dirFd, const char* name, qint64 fileSize);
