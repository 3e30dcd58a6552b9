// The relay thread: watches the queue folder and tries every message that local delivery puts
// there at once; a message that could not be delivered to every recipient stays, and is tried
// again on its schedule (CMessageTry, the state files of the queue's "state" folder), also
// after a restart. A scan every "ScanInterval" seconds catches files that no change
// notification announced, and the thread wakes by itself when the next try is due.
//
// Thread use: the engine creates, starts and stops the thread on the main thread, and may ask
// it to scan at once from any thread; everything else runs on the relay thread, which reports
// only through its log sink and its message sink.
#pragma once

#include "base/server_events.h"
#include "relay/message_try.h"
#include "relay/queue_snapshot.h"
#include "relay/queue_state.h"
#include "relay/relay_settings.h"
#include "relay/retry_schedule.h"
#include "relay/stop_signal.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QThread>
#include <atomic>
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

    // Before StartRelayThread. Where the delivery reports the relay writes into the drop folder
    // are announced (called on the relay thread); without one they wait in the drop folder for
    // the next start's delivery.
    void SetMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }
    // Before StartRelayThread. Whether a sender is one of the blocked senders, who get no
    // delivery reports.
    void SetSenderTest(SenderTest test) { m_senderTest = std::move(test); }
    // Before StartRelayThread. The clock of the retry schedule and of the DNS answers kept;
    // the system clock unless set.
    void SetClock(RelayClock clock) { m_clock = std::move(clock); }

    // Creates the queue, its state folder and the badmail folder and starts the thread. Main
    // thread.
    void StartRelayThread();
    // Asks the thread to end and waits for it: a pass under way ends before its next recipient,
    // and a DNS lookup or SMTP dialogue under way ends at once. A queue file not handled
    // completely stays in the queue. Main thread; repeatable.
    void Stop();
    // Asks for a pass at once, as if every waiting message were due at its scheduled time: a
    // changed state file (a retry ordered by the administrator) is then read. Any thread.
    void ScanNow();

    QString QueuePath() const { return m_queueFolder; }
    QString BadmailPath() const { return m_badmailFolder; }

protected:
    void run() override;

private:
    enum class EWake { QueueChanged, ScanRequested, TimedOut, Stopped };

    // One pass over the queue folder: every file that is due is tried. False when it ended
    // early because of a stop.
    bool ProcessQueue();
    // Waits for the queue watch, a scan request, the stop or `timeoutMs`.
    EWake Wait(int watchFd, int timeoutMs);
    // Milliseconds until the first waiting message is due (0 when one is), at most `longest`.
    int MsUntilDue(int longest) const;
    bool IsDue() const { return MsUntilDue(1) == 0; }
    // Waits while the file is open for writing (a copy still being made), at most
    // kReadableWaitMs; false when it cannot be read or the wait ended by a stop.
    bool WaitUntilReadable(const QString& path);
    // The state of the queue file `name`; `stateFiles` are the names in the state folder.
    bool LoadState(const QString& name, const QSet<QString>& stateFiles, SQueueState* state) const;
    // Removes state files whose message is gone, and temporary files a rewrite left behind.
    void RemoveStaleStates();
    void RelayLog(const QString& text, int level = kLogTrace);

    SRelaySettings m_settings;
    const CSettingsStore* m_store;
    LogSink m_log;
    MessageSink m_messageSink;
    SenderTest m_senderTest;
    RelayClock m_clock;
    QString m_queueFolder;
    QString m_stateFolder;
    QString m_badmailFolder;
    CStopSignal m_stop;
    int m_wakeFd = -1;
    std::atomic<bool> m_scanRequested{false};
    CQueueSnapshot m_snapshot;
    std::unique_ptr<CRemoteDelivery> m_delivery;
    std::unique_ptr<CMessageTry> m_try;
    // The waiting messages by name and when each is due, as of the last pass.
    QHash<QString, QDateTime> m_waiting;
    // States whose file could not be written: their schedule holds all the same.
    QHash<QString, SQueueState> m_unsaved;
};
