/*
 * Runs one try of one queue file. Run reads the recipient list, marks the recipients that need no
 * dialogue and hands each remaining one to the remote delivery; Settle then turns the fates of the
 * recipients into the queue file's next shape. An STry carries the try's context, and its fates
 * and outcomes are indexed like its receivers. LoadMessage reads and signs the message lazily, at
 * most once per try, and every path that serves all recipients ends in Remove. The badmail copy
 * and the report come before a refused recipient leaves the queue, so a failure in either keeps
 * that recipient queued.
 */
#include "relay/message_try.h"

#include "accounts/durable_file.h"
#include "accounts/envelope_reader.h"
#include "accounts/mail_address.h"
#include "accounts/mail_folders.h"
#include "relay/queue_message.h"
#include "relay/queue_state.h"
#include "relay/stop_signal.h"

#include <QFile>

#include <algorithm>
#include <optional>

// The context of one try. `state` and `stateSaved` refer to the caller's objects, so Settle's
// changes reach the caller; fates and outcomes run parallel to receivers by index.
struct CMessageTry::STry
{
    STry(const QString& n, const QString& queueFolder, const QString& stateFolder, SQueueState& s,
         bool* saved)
        : name(n), path(queueFolder + u'/' + n), statePath(stateFolder + u'/' + n), state(s),
          stateSaved(saved)
    {
    }

    QString name;
    QString path;
    QString statePath;
    SQueueState& state;
    bool* stateSaved;
    QStringList receivers;
    QList<EFate> fates;
    QList<SRecipientOutcome> outcomes;
    std::optional<SQueueMessage> message;
    QDateTime now;
    bool hasStateFile = false;

    // The indices holding `fate`, in ascending order.
    QList<int> With(EFate fate) const
    {
        QList<int> found;
        for (qsizetype i = 0; i < fates.size(); ++i) {
            if (fates[i] == fate)
                found.append(int(i));
        }
        return found;
    }
};

CMessageTry::CMessageTry(const SRelaySettings& settings, CRemoteDelivery& delivery,
                         const CStopSignal& stop, RelayClock clock, LogSink log,
                         MessageSink incoming, SenderTest isBlocked)
    : m_settings(settings),
      m_delivery(delivery),
      m_stop(stop),
      m_clock(clock ? std::move(clock) : SystemRelayClock()),
      m_log(std::move(log)),
      m_incoming(std::move(incoming)),
      m_isBlocked(std::move(isBlocked)),
      m_queueFolder(QueueFolder(settings.mailFolder)),
      m_stateFolder(QueueStateFolder(m_queueFolder)),
      m_badmailFolder(BadmailFolder(settings.mailFolder)),
      m_signer(settings, m_log)
{
    // A lifetime of at least one hour keeps the expiry after the arrival, even when the setting is
    // 0 or negative.
    m_settings.queueLifetimeHours = qMax(1, m_settings.queueLifetimeHours);
}

ETryResult CMessageTry::Run(const QString& name, SQueueState& state, bool known, bool* stateSaved)
{
    STry t(name, m_queueFolder, m_stateFolder, state, stateSaved);
    t.hasStateFile = known;
    *stateSaved = true;
    bool readFailed = false;
    // A false result without readFailed is not an error: the list is used as read, and an empty
    // one is handled below.
    if (!ReadReceivers(t.path, &t.receivers, &readFailed) && readFailed) {
        // Some recipients may be unknown yet: the file waits for a pass that can read it.
        m_log(kLogError, QStringLiteral("ERROR: Cannot read %1; it stays in the queue.").arg(t.path));
        return ETryResult::Skipped;
    }
    if (t.receivers.isEmpty()) {
        m_log(kLogTrace, QStringLiteral("Unable to determine recipients for ") + name);
        // A file without recipients is copied to badmail and then removed; if the copy fails, it
        // stays where it is.
        return CopyToBadmail(t.path) ? Remove(t) : ETryResult::Skipped;
    }
    t.now = m_clock();
    // The first try sets the arrival time, which both the queue lifetime and the delay warning
    // count from.
    if (!known || !state.arrival.isValid())
        state.arrival = t.now;

    t.fates.fill(EFate::Pending, t.receivers.size());
    t.outcomes.resize(t.receivers.size());
    // Example: with MaxRecipients 2 and five recipients, indices 0 to 2 may be tried and 3 and 4
    // are Untried. Done and local recipients still count toward the index.
    for (qsizetype i = 0; i < t.receivers.size(); ++i) {
        if (state.done.contains(t.receivers[i]))
            t.fates[i] = EFate::Done;
        else if (IsLocalDomain(GetAddressDomain(t.receivers[i]), m_settings.localDomains))
            t.fates[i] = EFate::Done;   // local delivery has served it
        // The limit counts every recipient of the file from 0, so a limit of N serves N + 1,
        // as it always has; the others wait in the queue file for the next try.
        else if (m_settings.maxRecipients > 0 && i > m_settings.maxRecipients)
            t.fates[i] = EFate::Untried;
    }

    for (qsizetype i = 0; i < t.receivers.size(); ++i) {
        if (t.fates[i] != EFate::Pending)
            continue;
        // The stop is checked before each dialogue. Returning here skips Settle but loses no
        // record: every recipient delivered earlier in this loop had this Pending one after it, so
        // its Done line was already appended.
        if (m_stop.IsRequested() || !LoadMessage(t))
            return m_stop.IsRequested() ? ETryResult::Stopped : ETryResult::Skipped;
        const QString& recipient = t.receivers[i];
        t.outcomes[i] = m_delivery.DeliverToRecipient(*t.message, recipient);
        switch (t.outcomes[i].status) {
        case ERecipientStatus::Stopped:
            // For the same reason as above, earlier deliveries of this try already have their Done
            // lines.
            return ETryResult::Stopped;
        case ERecipientStatus::Delivered:
            t.fates[i] = EFate::Delivered;
            // Written down at once when other dialogues follow, so that an end of the process
            // during them cannot send this recipient again.
            if (t.fates.indexOf(EFate::Pending, i + 1) >= 0) {
                QString error;
                // Set before the append, so that Remove also deletes the state file the append may
                // create.
                t.hasStateFile = true;
                if (!AppendQueueStateDone(t.statePath, recipient, &error))
                    m_log(kLogError, QStringLiteral("ERROR: %1").arg(error));
            }
            break;
        case ERecipientStatus::Temporary:
            t.fates[i] = EFate::Temporary;
            m_log(kLogTrace, QStringLiteral("Delivery to '%1' failed for now: %2")
                                 .arg(recipient, t.outcomes[i].Describe()));
            break;
        case ERecipientStatus::Permanent:
            t.fates[i] = EFate::Permanent;
            m_log(kLogTrace, QStringLiteral("Delivery to '%1' failed: %2")
                                 .arg(recipient, t.outcomes[i].Describe()));
            break;
        }
    }
    return Settle(t);
}

ETryResult CMessageTry::Settle(STry& t)
{
    SQueueState& state = t.state;
    // Recipients refused for good leave the queue only once the record and the sender's
    // report exist; otherwise they stay for the next try.
    const QList<int> refused = t.With(EFate::Permanent);
    // The copy is made first, and a failed copy sends no report. Turning the refused recipients
    // Temporary keeps them in the queue file for the next try.
    if (!refused.isEmpty() && !(CopyToBadmail(t.path) && Report(t, EReportAction::Failed, refused, false))) {
        for (int i : refused)
            t.fates[i] = EFate::Temporary;
    }

    const QList<int> failing = t.With(EFate::Temporary);
    QList<int> remaining = failing + t.With(EFate::Untried);
    // Nothing is failing or untried, so every recipient is Done or Delivered.
    if (remaining.isEmpty())
        return Remove(t);
    // With gives each list in ascending order; sorting the joined list restores file order, which
    // the state's recipient list keeps.
    std::sort(remaining.begin(), remaining.end());

    const QDateTime expires = state.arrival.addSecs(qint64(m_settings.queueLifetimeHours) * 3600);
    // Only failing recipients make a message expire, so Untried ones alone are never given up. The
    // expiry report covers all remaining recipients, Untried ones too; if loading, copying or
    // reporting fails, the try is deferred instead.
    if (!failing.isEmpty() && t.now >= expires) {
        m_log(kLogTrace, QStringLiteral("Giving up on %1: not delivered within %2 hours.")
                             .arg(t.name).arg(m_settings.queueLifetimeHours));
        if (LoadMessage(t) && CopyToBadmail(t.path) && Report(t, EReportAction::Failed, remaining, true))
            return Remove(t);
    }

    ++state.tries;
    // The last failing recipient in file order gives lastError.
    for (int i : failing)
        state.lastError = t.outcomes[i].Describe();
    if (failing.isEmpty()) {
        // Only recipients past "MaxRecipients" are left: they are due at once.
        state.nextTry = t.now;
    } else {
        // Example: with expires at 10:00, now at 08:00 and a delay of three hours, the next try
        // would be at 11:00, so it is set to 10:00. Once expires is no longer after now, as after
        // a failed give-up, no cap applies.
        state.nextTry = t.now.addSecs(RetryDelaySecs(state.tries));
        if (expires > t.now && state.nextTry > expires)
            state.nextTry = expires;   // one last try when the lifetime ends
    }
    if (LoadMessage(t))
        state.sender = t.message->sender;
    state.recipients.clear();
    // keep marks the recipients that the rewritten queue file retains.
    QList<bool> keep(t.receivers.size(), false);
    for (int i : remaining) {
        keep[i] = true;
        state.recipients.append(t.receivers[i]);
    }

    // delayWarned takes Report's result, so a report that could not be written is tried again on a
    // later pass. A sender that gets no report, because it is empty or blocked, still counts as
    // warned.
    if (m_settings.delayWarningHours > 0 && !state.delayWarned && !failing.isEmpty()
        && t.now >= state.arrival.addSecs(qint64(m_settings.delayWarningHours) * 3600) && LoadMessage(t))
        state.delayWarned = Report(t, EReportAction::Delayed, failing, false);

    // The done entries cleared here all belong to recipients with keep false, since Done fates
    // come from them. The rewrite then drops them from the file, or the loop below lists them
    // again.
    state.done.clear();
    // The queue file is rewritten only when at least one recipient leaves it.
    if (remaining.size() < t.receivers.size()) {
        QString error;
        if (!RewriteQueueEnvelope(t.path, m_stateFolder, keep, &error)) {
            m_log(kLogError, QStringLiteral("ERROR: %1").arg(error));
            // The served recipients stay in the queue file; the state keeps them from being
            // sent again.
            for (qsizetype i = 0; i < keep.size(); ++i) {
                if (!keep[i])
                    state.done.append(t.receivers[i]);
            }
        }
    }
    QString error;
    // A failed save still returns Deferred; the caller learns of it through stateSaved.
    if (!SaveQueueState(t.statePath, state, &error)) {
        m_log(kLogError, QStringLiteral("ERROR: %1").arg(error));
        *t.stateSaved = false;
    }
    m_log(kLogTrace, QStringLiteral("%1 stays in the queue for %2 recipient(s); next try at %3.")
                         .arg(t.name)
                         .arg(remaining.size())
                         .arg(state.nextTry.toString(Qt::ISODate)));
    return ETryResult::Deferred;
}

bool CMessageTry::Report(const STry& t, EReportAction action, const QList<int>& which, bool expired)
{
    // The queue reader gives the sender's bytes as Latin-1 characters; the report says them
    // as the client sent them.
    const QString envelopeSender = QString::fromUtf8(t.message->sender.toLatin1());
    const QString sender = EnvelopeAddress(envelopeSender);
    // Never a report about a report: an empty sender is how reports are sent (RFC 5321, 4.5.5).
    if (sender.isEmpty()) {
        m_log(kLogTrace, QStringLiteral("No delivery report for %1: it has no sender.").arg(t.name));
        return true;
    }
    // The blocked test sees the sender as the queue reader gave it, not the converted address.
    if (m_isBlocked && m_isBlocked(t.message->sender, m_settings.blockedSenders)) {
        m_log(kLogTrace, QStringLiteral("No delivery report for %1: its sender %2 is blocked.")
                             .arg(t.name, sender));
        return true;
    }
    SDeliveryReport report;
    report.action = action;
    report.reportingMta = m_settings.heloName;
    report.sender = envelopeSender;
    report.arrival = t.state.arrival;
    // The same expiry that Settle computes.
    report.retryUntil = t.state.arrival.addSecs(qint64(m_settings.queueLifetimeHours) * 3600);
    report.expiredAfterHours = expired ? m_settings.queueLifetimeHours : 0;
    // The message data has our DKIM signatures in front when Sign added any, so they appear among
    // the original header fields.
    report.originalHeaders = HeaderOfMessage(t.message->data);
    for (int i : which) {
        const SRecipientOutcome& outcome = t.outcomes[i];
        SReportRecipient r;
        r.address = t.receivers[i];
        // A remote MTA is named only when that host gave a reply.
        r.remoteMta = outcome.reply.isEmpty() ? QString() : outcome.remoteMta;
        r.diagnostic = outcome.reply;
        // A recipient with neither a reason nor a reply was never dialled, such as an Untried
        // recipient in an expiry report.
        r.reason = outcome.reason.isEmpty() && outcome.reply.isEmpty()
            ? QStringLiteral("not tried before the queue lifetime ended")
            : outcome.reason;
        // RFC 3463: 4.4.7, the message is too old to be delivered.
        r.status = expired ? QStringLiteral("4.4.7") : outcome.dsnStatus;
        report.recipients.append(r);
    }
    QString path;
    QString error;
    if (!WriteDeliveryReport(m_settings.mailFolder, report, t.now, &path, &error)) {
        m_log(kLogError, QStringLiteral("ERROR: Could not write a delivery report for %1: %2")
                             .arg(t.name, error));
        return false;
    }
    m_log(kLogTrace, QStringLiteral("Delivery report for %1 sent to <%2>.").arg(t.name, sender));
    // The written report is announced so that local delivery can take it.
    if (m_incoming)
        m_incoming(path);
    return true;
}

ETryResult CMessageTry::Remove(STry& t)
{
    // A failed remove of a file that no longer exists counts as removed. When the file is still
    // there, every recipient is recorded as done, so the next pass sends none and only tries to
    // remove the file again.
    if (!QFile::remove(t.path) && FileExists(t.path, false)) {
        m_log(kLogTrace, QStringLiteral("ERROR: Failed to delete: %1!").arg(t.path));
        t.state.done = t.receivers;
        QString error;
        if (!SaveQueueState(t.statePath, t.state, &error))
            m_log(kLogError, QStringLiteral("ERROR: %1").arg(error));
        return ETryResult::Skipped;
    }
    // A state file left behind (the process ended just here) is removed at the next start.
    if (t.hasStateFile)
        QFile::remove(t.statePath);
    return ETryResult::Finished;
}

bool CMessageTry::CopyToBadmail(const QString& path)
{
    m_log(kLogTrace, QStringLiteral("Copying message to: ") + m_badmailFolder + u'/');
    // The badmail copy keeps the queue file's own name.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    QString error;
    if (PlaceFileCopy(path, m_badmailFolder, m_badmailFolder, name, &error))
        return true;
    m_log(kLogError, QStringLiteral("ERROR: Could not copy %1 to %2/: %3; it stays in the queue.")
                         .arg(name, m_badmailFolder, error));
    return false;
}

bool CMessageTry::LoadMessage(STry& t)
{
    // The message is read once per try; a failed read leaves it empty, so a later call reads the
    // file again.
    if (t.message)
        return true;
    SQueueMessage message;
    if (!ReadQueueMessage(t.path, &message)) {
        // Sending what could be read would hand on a cut message as if it were whole.
        m_log(kLogError, QStringLiteral("ERROR: Cannot read %1; it stays in the queue.").arg(t.path));
        return false;
    }
    // Signed once, with the clock's current time as t=, so every recipient of this try gets the
    // same signed bytes.
    m_signer.Sign(message, m_clock().toSecsSinceEpoch());
    t.message = std::move(message);
    return true;
}
