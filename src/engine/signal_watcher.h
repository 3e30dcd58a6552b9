// Turns process signals (SIGINT, SIGTERM, ...) into a Qt signal on the main thread: the handler
// only writes the signal's number into a socket pair, which the event loop reads. One watcher
// at a time per process; its end gives the signals their default handling back.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <initializer_list>
#include <memory>

class CSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit CSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~CSignalWatcher() override;

    bool IsWatching() const { return m_notifier != nullptr; }

signals:
    void SignalReceived(int signalNumber);

private:
    QList<int> m_signals;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
