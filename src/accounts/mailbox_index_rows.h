// What the two halves of the mailbox index share: the reading of a message row and where the
// database lies. Not for use outside the index.
#pragma once

#include "accounts/mailbox_index.h"
#include "accounts/sqlite_statement.h"

#include <QLatin1String>

namespace IndexRows {
using IndexSql::CSqlStatement;

inline constexpr char kIndexDatabaseName[] = "mailbox.db";
inline constexpr qint64 kLastUid = 0xffffffffLL;

inline QList<QByteArray> SplitKeywords(const QByteArray& text)
{
    QList<QByteArray> words = text.split(' ');
    words.removeAll(QByteArray());
    return words;
}

inline QByteArray JoinKeywords(const QList<QByteArray>& words) { return words.join(' '); }

// The columns in the order ReadMessage takes them.
inline constexpr char kMessageColumns[] = "uid, name, flags, keywords, internal_date, size, modseq";

inline SIndexedMessage ReadMessage(const CSqlStatement& row)
{
    SIndexedMessage message;
    message.uid = quint32(row.Int(0));
    message.fileName = QString::fromUtf8(row.Text(1));
    message.flags = quint32(row.Int(2)) & kAllMessageFlags;
    message.keywords = SplitKeywords(row.Text(3));
    message.internalDate = row.Int(4);
    message.size = row.Int(5);
    message.modseq = row.Int(6);
    return message;
}

inline QString IndexFolder(const QString& folder)
{
    return folder + u'/' + QLatin1String(CMailboxIndex::kIndexFolderName);
}
inline QString DatabasePath(const QString& folder)
{
    return IndexFolder(folder) + u'/' + QLatin1String(kIndexDatabaseName);
}

} // namespace IndexRows
