// One try of one queued message: serves each remote recipient still listed in the queue file,
// then settles what the try left behind. A recipient a host accepted, or one that failed for
// good, leaves the queue file (which is rewritten, never changed in place); a recipient that
// failed for the moment stays, and the message's state file says when it is tried next. The
// sender hears of recipients that failed for good, of a message that is late, and of one whose
// queue lifetime ended, through a delivery report; the badmail folder keeps a copy of every
// message that failed for a recipient, as the administrator's record.
//
// A recipient is never sent twice, with one window: a host accepted it and the process ended
// before the relay wrote that down (a "Done:" line in the state file when other recipients of
// the message follow, the rewrite or the deletion of the queue file otherwise).
//
// Thread use: owned and used by the relay thread only.
#pragma once

#include "base/server_events.h"
#include "relay/delivery_report.h"
#include "relay/relay_settings.h"
#include "relay/remote_delivery.h"
#include "relay/retry_schedule.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class CStopSignal;
struct SQueueMessage;
struct SQueueState;

// Where a new message in the drop folder is announced, for local delivery to take it.
using MessageSink = std::function<void(const QString& dropPath)>;
// Whether `sender` matches one of the blocked-sender `patterns`.
using SenderTest = std::function<bool(const QString& sender, const QStringList& patterns)>;

enum class ETryResult {
    Finished,  // every recipient is served; the queue file and its state are gone
    Deferred,  // recipients remain; the state says when the next try is due
    Skipped,   // the file could not be handled now (unreadable, a copy or deletion failed)
    Stopped,   // the relay is stopping; what was done so far is recorded
};

class CMessageTry
{
public:
    // `delivery` and `stop` must outlive this object. `log` takes lines without the relay's
    // prefix; `incoming` is told of every report written; `isBlocked` may be empty (no sender
    // counts as blocked).
    CMessageTry(const SRelaySettings& settings, CRemoteDelivery& delivery, const CStopSignal& stop,
                RelayClock clock, LogSink log, MessageSink incoming, SenderTest isBlocked);

    // Tries the queue file `name`. `state` is its state as loaded (`known` false when it has
    // none: the first try, which also sets the arrival time). On Deferred `state` holds the new
    // schedule, and `stateSaved` tells whether its file could be written.
    ETryResult Run(const QString& name, SQueueState& state, bool known, bool* stateSaved);

    // Copies the queue file at `path` into the badmail folder under its own name, replacing a
    // file of that name. A failure is logged at error level.
    bool CopyToBadmail(const QString& path);

private:
    // What became of one recipient in this try.
    enum class EFate { Pending, Done, Delivered, Temporary, Permanent, Untried };
    struct STry;

    ETryResult Settle(STry& t);
    // Sends the sender a report about the recipients `which` of the try. True when it was
    // written, or when none is due (an empty or blocked sender).
    bool Report(const STry& t, EReportAction action, const QList<int>& which, bool expired);
    // Deletes the queue file and its state. On a failed deletion the state records every
    // recipient as done, so that none is sent again.
    ETryResult Remove(STry& t);
    bool LoadMessage(STry& t);

    SRelaySettings m_settings;
    CRemoteDelivery& m_delivery;
    const CStopSignal& m_stop;
    RelayClock m_clock;
    LogSink m_log;
    MessageSink m_incoming;
    SenderTest m_isBlocked;
    QString m_queueFolder;
    QString m_stateFolder;
    QString m_badmailFolder;
};
