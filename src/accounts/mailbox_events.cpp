#include "accounts/mailbox_events.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>

struct CMailboxSubscription::SEntry
{
    QObject* receiver = nullptr;
    MailboxChangeHandler handler;
    // Cleared on the receiver's thread when the subscription ends; queued calls look at it
    // there before they run, so none runs after that.
    bool active = true;
};

namespace {
struct SRegistry
{
    QMutex mutex;
    QMultiHash<QString, std::shared_ptr<CMailboxSubscription::SEntry>> entries;
};

SRegistry& Registry()
{
    static SRegistry registry;
    return registry;
}
} // namespace

QString CMailboxEvents::Key(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

void CMailboxEvents::Notify(SMailboxChange change)
{
    change.folder = Key(change.folder);
    SRegistry& registry = Registry();
    // The lock is held while the calls are queued: a subscription ends under the same lock, so
    // its receiver cannot go away between the look-up and the post.
    QMutexLocker locker(&registry.mutex);
    for (auto it = registry.entries.constFind(change.folder);
         it != registry.entries.cend() && it.key() == change.folder; ++it) {
        std::shared_ptr<CMailboxSubscription::SEntry> entry = it.value();
        QMetaObject::invokeMethod(
            entry->receiver,
            [entry, change]() {
                if (entry->active)
                    entry->handler(change);
            },
            Qt::QueuedConnection);
    }
}

CMailboxSubscription::CMailboxSubscription(const QString& folder, QObject* receiver,
                                           MailboxChangeHandler handler)
    : m_folder(CMailboxEvents::Key(folder)), m_entry(std::make_shared<SEntry>())
{
    m_entry->receiver = receiver;
    m_entry->handler = std::move(handler);
    SRegistry& registry = Registry();
    QMutexLocker locker(&registry.mutex);
    registry.entries.insert(m_folder, m_entry);
}

CMailboxSubscription::~CMailboxSubscription()
{
    SRegistry& registry = Registry();
    QMutexLocker locker(&registry.mutex);
    m_entry->active = false;
    registry.entries.remove(m_folder, m_entry);
}
