// The relay thread: watches the queue folder, and for every message that local delivery puts
// there serves each remote recipient (CRemoteDelivery), sets aside what cannot be relayed in
// the badmail folder, and deletes the queue file. A scan every "ScanInterval" seconds catches
// files that no change notification announced. There is no retry schedule: a queue file is
// handled once, and stays only when it could not be handled completely.
//
// Thread use: the engine creates, starts and stops the thread on the main thread; everything
// else runs on the relay thread, which reports only through its log sink.
#pragma once

#include "core/server_events.h"
#include "relay/queue_snapshot.h"
#include "relay/relay_settings.h"
#include "relay/stop_signal.h"

#include <QThread>
#include <memory>

class CRemoteDelivery;
class CSettingsStore;

class CRelayThread : public QThread
{
public:
    // How long a queue file still open for writing is waited for before a pass leaves it.
    static constexpr int kReadableWaitMs = 30000;

    // `store` (may be null: the default interval) is read for "ScanInterval" when the thread
    // begins and must outlive the thread. `log` gets every line, already behind "<RELAY> ",
    // on the relay thread.
    CRelayThread(const SRelaySettings& settings, const CSettingsStore* store, LogSink log);
    // Stops the thread if it still runs.
    ~CRelayThread() override;

    // Creates the queue and badmail folders and starts the thread. Main thread.
    void StartRelayThread();
    // Asks the thread to end and waits for it: a pass under way ends before its next recipient,
    // and a DNS lookup or SMTP dialogue under way ends at once. A queue file not handled
    // completely stays in the queue. Main thread; repeatable.
    void Stop();

    QString QueuePath() const { return m_queueFolder; }
    QString BadmailPath() const { return m_badmailFolder; }

protected:
    void run() override;

private:
    // One pass over the queue folder. False when it ended early because of a stop.
    bool ProcessQueue();
    // Waits while the file is open for writing (a copy still being made), at most
    // kReadableWaitMs; false when it cannot be read or the wait ended by a stop.
    bool WaitUntilReadable(const QString& path);
    void RelayLog(const QString& text, int level = kLogTrace);

    SRelaySettings m_settings;
    const CSettingsStore* m_store;
    LogSink m_log;
    QString m_queueFolder;
    QString m_badmailFolder;
    CStopSignal m_stop;
    CQueueSnapshot m_snapshot;
    std::unique_ptr<CRemoteDelivery> m_delivery;
};
