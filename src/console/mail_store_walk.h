// The Statistics view's count of the mail store (stored messages, their size, badmail
// messages), run on a thread of its own: a mailbox may hold tens of thousands of files, and the
// window must keep answering while they are counted. One walk runs at a time; the view asks
// again at its next slow cycle. Destroying the object stops a running walk and waits for it.
//
// Thread use: the object belongs to the main thread and reports there; only the walk itself
// runs on the walk thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class QThread;

struct SMailStoreFigures
{
    qint64 storedMessages = 0;
    qint64 diskUsage = 0;
    qint64 badmailMessages = 0;
};

class CMailStoreWalk : public QObject
{
    Q_OBJECT
public:
    explicit CMailStoreWalk(QObject* parent = nullptr);
    ~CMailStoreWalk() override;

    // Starts counting the mailbox folders of `userNames` and the badmail folder under
    // `mailFolder`; false (and nothing started) while a walk runs.
    bool Start(const QString& mailFolder, const QStringList& userNames);
    bool IsRunning() const { return m_running; }
    QThread* WalkThread() const { return m_thread; }

    // Runs on the walk thread at the start of every walk, before any file is counted (tests
    // hold a walk there to see the window answer meanwhile).
    void SetWalkStartHook(std::function<void()> hook) { m_startHook = std::move(hook); }

signals:
    void Finished(const SMailStoreFigures& figures);

private:
    QThread* m_thread;
    QObject* m_walker;   // lives on m_thread; the walks are queued to it
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    std::function<void()> m_startHook;
};
