// The queue files the relay thread has already seen, so that a change in the queue folder that
// brings no new file (the relay's own deletions, for instance) starts no pass over the queue.
//
// Thread use: owned and used by the relay thread only.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The names of the messages waiting in `folder`: its regular files, in name order, except the
// staging copies that a copy into the folder leaves while it is being made.
QStringList ListQueueFiles(const QString& folder);

struct SQueueFileStatus
{
    QDateTime created;
    QDateTime modified;
    QDateTime accessed;
    qint64 size = 0;
    QString path;
};

class CQueueSnapshot
{
public:
    void Clear() { m_records.clear(); }
    int Size() const { return int(m_records.size()); }

    // Brings the records of files still present up to date and drops those of files that are
    // gone, then adds a record for every file of `folder` not seen before. True when such a
    // new file was found; changes to files already seen do not count.
    bool DetectNewMessages(const QString& folder);

    // Records the file at `path` as seen, as DetectNewMessages would.
    void Remember(const QString& path);

private:
    QList<SQueueFileStatus> m_records;
};
