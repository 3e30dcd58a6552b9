/*
 * Runs each count on a low-priority thread through a plain helper object moved onto that thread.
 * Start queues a lambda to the helper, which counts the mailbox and badmail files, passing m_stop
 * so a count can end early. It then queues the figures back to this object, which clears m_running
 * and emits Finished on the main thread. The destructor sets m_stop, ends the thread's loop and
 * waits for it before deleting the helper.
 */
#include "console/mail_store_walk.h"

#include "accounts/mail_folders.h"
#include "accounts/message_count.h"

#include <QThread>

CMailStoreWalk::CMailStoreWalk(QObject* parent)
    : QObject(parent), m_thread(new QThread(this)), m_walker(new QObject)
{
    m_thread->setObjectName(QStringLiteral("mail store walk"));
    m_walker->moveToThread(m_thread);
    m_thread->start(QThread::LowPriority);
}

CMailStoreWalk::~CMailStoreWalk()
{
    m_stop = true;
    m_thread->quit();
    m_thread->wait();
    delete m_walker;
}

bool CMailStoreWalk::Start(const QString& mailFolder, const QStringList& userNames)
{
    if (m_running)
        return false;
    m_running = true;
    // Copied on the main thread so the walk thread reads its own copy, never m_startHook itself,
    // which SetWalkStartHook may replace meanwhile.
    const std::function<void()> hook = m_startHook;
    QMetaObject::invokeMethod(m_walker, [this, hook, mailFolder, userNames] {
        if (hook)
            hook();
        SMailStoreFigures figures;
        const SMessageCount stored = CountMailboxMessages(mailFolder, userNames, &m_stop);
        figures.storedMessages = stored.files;
        figures.diskUsage = stored.bytes;
        figures.badmailMessages = CountFolderMessages(BadmailFolder(mailFolder), &m_stop).files;
        // Queued to this object: when it is gone, so is the call.
        QMetaObject::invokeMethod(this, [this, figures] {
            m_running = false;
            emit Finished(figures);
        }, Qt::QueuedConnection);
    });
    return true;
}
