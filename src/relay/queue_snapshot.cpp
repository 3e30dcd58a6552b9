/*
 * Tracks which queue files the relay thread has seen. ListQueueFiles takes regular, hidden and
 * system files in name order, leaving out names that end in the staging suffix. DetectNewMessages
 * first refreshes or drops the existing records, then appends a record for each listed file whose
 * absolute path is not among the refreshed ones. Remember adds a single record.
 */
#include "relay/queue_snapshot.h"

#include "accounts/durable_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {
SQueueFileStatus StatusOf(const QFileInfo& info)
{
    return {info.birthTime(), info.lastModified(), info.lastRead(), info.size(),
            info.absoluteFilePath()};
}
} // namespace

QStringList ListQueueFiles(const QString& folder)
{
    const QDir dir(folder);
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (!name.endsWith(QLatin1String(kStagingSuffix)))
            names.append(name);
    }
    return names;
}

bool CQueueSnapshot::DetectNewMessages(const QString& folder)
{
    QSet<QString> seen;
    // Walks backwards so that removeAt does not shift records not yet visited.
    for (qsizetype i = m_records.size() - 1; i >= 0; --i) {
        const QFileInfo info(m_records[i].path);
        if (!info.exists()) {
            m_records.removeAt(i);
            continue;
        }
        m_records[i] = StatusOf(info);
        seen.insert(m_records[i].path);
    }

    bool found = false;
    const QDir dir(folder);
    for (const QString& name : ListQueueFiles(folder)) {
        const QFileInfo info(dir.absoluteFilePath(name));
        // File names are compared as the file system does: exactly.
        if (seen.contains(info.absoluteFilePath()))
            continue;
        m_records.append(StatusOf(info));
        found = true;
    }
    return found;
}

void CQueueSnapshot::Remember(const QString& path)
{
    const QFileInfo info(path);
    // A file already gone gets no record, so if it reappears, the next detection counts it as new.
    if (info.exists())
        m_records.append(StatusOf(info));
}
