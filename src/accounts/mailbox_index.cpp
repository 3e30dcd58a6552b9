#include "accounts/mailbox_index.h"

#include <sqlite3.h>

CMailboxIndex::CMailboxIndex(LogSink log) : m_log(std::move(log)) {}

CMailboxIndex::~CMailboxIndex()
{
    Close();
}

void CMailboxIndex::Close()
{
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

bool CMailboxIndex::Open(const QString& folder, QString* error, const void* source)
{
    m_folder = folder;
    m_source = source;
    *error = QStringLiteral("the mailbox index is not available yet");
    return false;
}

QString CMailboxIndex::MessagePath(const QString& fileName) const
{
    return m_folder + u'/' + fileName;
}

bool CMailboxIndex::Reconcile(QString* error)
{
    *error = QStringLiteral("the mailbox index is not available yet");
    return false;
}

bool CMailboxIndex::Status(SMailboxStatus*, QString* error) const
{
    *error = QStringLiteral("the mailbox index is not available yet");
    return false;
}

bool CMailboxIndex::Messages(QList<SIndexedMessage>*, QString* error) const
{
    *error = QStringLiteral("the mailbox index is not available yet");
    return false;
}

bool CMailboxIndex::ChangesSince(qint64, QList<SIndexedMessage>*, QList<quint32>*, QString* error) const
{
    *error = QStringLiteral("the mailbox index is not available yet");
    return false;
}

bool CMailboxIndex::StoreFlags(const QList<quint32>&, EFlagStore, quint32, const QList<QByteArray>&,
                               QList<SIndexedMessage>*, QString* error)
{
    *error = QStringLiteral("the mailbox index is not available yet");
    return false;
}

bool CMailboxIndex::Expunge(const QList<quint32>&, QList<quint32>*, QString* error)
{
    *error = QStringLiteral("the mailbox index is not available yet");
    return false;
}

bool CMailboxIndex::NoteArrivals(const QString&, const QStringList&, const LogSink&)
{
    return true;
}

bool CMailboxIndex::NoteRemovals(const QString&, const QStringList&, const LogSink&)
{
    return true;
}

bool CMailboxIndex::RemoveIndex(const QString&)
{
    return true;
}
