// The queue subcommand: the messages the relay keeps for a later try, a retry at once, and
// the deletion of a message with or without a report to its sender. The queue files change
// here; a running server is then asked to look at its queue.
#include "ctl_arguments.h"
#include "ctl_commands.h"
#include "ctl_output.h"

#include "accounts/local_delivery.h"
#include "accounts/user_account.h"
#include "base/live_config.h"
#include "base/settings_store.h"
#include "relay/queue_admin.h"
#include "settings/settings_service.h"

#include <QJsonArray>
#include <algorithm>

#include <csignal>

namespace {

// A time for people, in local time; "now" when it is not in the future.
QString TimeCell(const QDateTime& utc)
{
    // An invalid time and any time up to the present both show as "now". For example, a next try
    // at 09:58 UTC checked at 10:05 UTC shows "now" rather than a past clock time.
    if (!utc.isValid() || utc <= QDateTime::currentDateTimeUtc())
        return QStringLiteral("now");
    // A future time is converted from UTC to local time and shown to the minute, so two tries in
    // the same minute look alike.
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

int ListQueue(SCtlContext& context, const CQueueAdmin& admin)
{
    const QList<SQueueEntry> entries = admin.List();
    // An empty queue gets a sentence only in text mode. With --json the empty table still goes
    // through PrintTable, so scripts get the same JSON form whether or not messages are queued.
    if (entries.isEmpty() && !context.json) {
        PrintLine(QStringLiteral("The queue is empty."));
        return kExitOk;
    }
    // The display headers, the JSON keys and each row appended below share one column order. A row
    // must keep these six cells in the same order.
    SCtlTable table{{QStringLiteral("ID"), QStringLiteral("Sender"), QStringLiteral("Recipients"),
                     QStringLiteral("Tries"), QStringLiteral("Next try"), QStringLiteral("Last error")},
                    {QStringLiteral("id"), QStringLiteral("sender"), QStringLiteral("recipients"),
                     QStringLiteral("tries"), QStringLiteral("nextTry"), QStringLiteral("lastError")},
                    {}};
    for (const SQueueEntry& entry : entries) {
        // Scripts get the recipients as a list and the time in UTC (empty: due now).
        const QJsonValue recipients = context.json ? QJsonValue(QJsonArray::fromStringList(entry.recipients))
                                                   : QJsonValue(entry.recipients.join(QStringLiteral(", ")));
        // In JSON the stored time is given as ISO 8601 in UTC, or as an empty string when it is
        // invalid. Text mode passes the time through TimeCell instead.
        const QJsonValue next = context.json ? QJsonValue(entry.nextTry.isValid()
                                                              ? entry.nextTry.toString(Qt::ISODate)
                                                              : QString())
                                             : QJsonValue(TimeCell(entry.nextTry));
        table.rows.append({entry.id, entry.sender, recipients, entry.tries, next, entry.lastError});
    }
    PrintTable(table, context.json);
    return kExitOk;
}

// Tells a running server that the queue changed; the exit code of the whole command.
int TellServer(SCtlContext& context)
{
    qint64 pid = 0;
    QString error;
    // SIGUSR1 is paired with the scans counter of the published server state. SignalServer counts
    // the request as seen only when that counter rises after the signal.
    switch (SignalServer(context.store, SIGUSR1, &SServerState::scans, &pid, &error)) {
    case ESignalOutcome::Confirmed:
        PrintLine(QStringLiteral("The server (process %1) is looking at the queue now.").arg(pid));
        return kExitOk;
    // The queue files have already changed by the time this runs. A missing server is therefore
    // not a failure here, and the exit is 0.
    case ESignalOutcome::NoServer:
        PrintLine(QStringLiteral("No server runs; the change takes effect at its next start."));
        return kExitOk;
    case ESignalOutcome::NotHandled:
        PrintNote(QStringLiteral("larkspanctl: The server (process %1) takes no queue scan "
                                 "request; the change takes effect at its next restart.").arg(pid));
        return kExitOk;
    // This is reported as refused even though the queue change itself is already on disk.
    case ESignalOutcome::SendFailed:
        return Refuse(QStringLiteral("The queue was changed, but the server (process %1) cannot be "
                                     "signalled: %2; run larkspanctl as the user the server runs as.")
                          .arg(pid).arg(error));
    case ESignalOutcome::NotConfirmed:
        break;
    }
    // NotConfirmed falls out of the switch to here. The wait is given in whole seconds by integer
    // division, so 2500 ms prints as 2.
    return Refuse(QStringLiteral("The queue was changed, but the server (process %1) did not "
                                 "confirm the queue scan within %2 seconds.")
                      .arg(pid).arg(kSignalWaitMs / 1000));
}

int NoSuchMessage(const QString& id)
{
    return Refuse(QStringLiteral("No message '%1' in the queue (larkspanctl queue list shows them).").arg(id));
}

} // namespace

int RunQueue(SCtlContext& context, const QStringList& arguments)
{
    const QString command = QStringLiteral("queue");
    CCtlArguments parsed;
    QString error;
    if (!parsed.Parse(arguments, {QStringLiteral("--bounce")}, {}, &error))
        return UsageError(command, error);
    const QStringList& words = parsed.Words();
    const QString action = words.value(0);
    const bool bounce = parsed.Has(QStringLiteral("--bounce"));
    // The accepted forms are: "list" alone; "retry" with no ID or one ID; and "delete" with
    // exactly one ID. --bounce is allowed only with delete, so "retry X --bounce" is a usage
    // error.
    const bool valid = (action == u"list" && words.size() == 1 && !bounce)
                       || (action == u"retry" && words.size() <= 2 && !bounce)
                       || (action == u"delete" && words.size() == 2);
    if (!valid)
        return UsageError(command, words.isEmpty() ? QStringLiteral("what to do is missing")
                                                   : QStringLiteral("unexpected \"%1\"")
                                                         .arg(arguments.join(u' ')));

    CLiveConfig config;
    // The configuration is loaded from the same store the command edits, so the queue settings and
    // the delivery behaviour match that store.
    config.LoadFrom(context.store);
    // A report goes where any message goes: local delivery puts it into the sender's mailbox,
    // or into the queue for a remote sender.
    CLocalDelivery delivery(config, context.store, [](int level, const QString& text) {
        // Only error-level messages from delivery reach the terminal; lower levels are dropped.
        if (level == kLogError)
            PrintNote(QStringLiteral("larkspanctl: ") + text);
    });
    const QList<CUserAccount> accounts = context.service.Accounts();
    // The account list is read once and captured by reference. The name comparison ignores case,
    // so "Alice" matches an account "alice".
    delivery.SetAccountCheck([&accounts](const QString& user) {
        return std::any_of(accounts.begin(), accounts.end(), [&user](const CUserAccount& a) {
            return a.userName.compare(user, Qt::CaseInsensitive) == 0;
        });
    });
    // The admin is given a callback that hands a message file path to local delivery.
    CQueueAdmin admin(QueueAdminSettings(config),
                      [&delivery](const QString& path) { delivery.DeliverIncomingMessage(path); });
    if (action == u"list")
        return ListQueue(context, admin);

    if (action == u"retry" && words.size() == 1) {
        // A negative count signals failure. A count of zero means nothing was made due, so no
        // server is signalled.
        const int count = admin.RetryAll(&error);
        if (count < 0)
            return Refuse(QStringLiteral("Cannot make the messages due: %1").arg(error));
        PrintLine(QStringLiteral("%1 message(s) due now.").arg(count));
        return count > 0 ? TellServer(context) : kExitOk;
    }
    // Reaching this line means the validity check saw two words (retry with an ID, or delete), so
    // words[1] exists.
    const QString id = words[1];
    if (action == u"retry") {
        switch (admin.Retry(id, &error)) {
        case EQueueResult::NotFound:
            return NoSuchMessage(id);
        case EQueueResult::Failed:
            return Refuse(QStringLiteral("Cannot make %1 due: %2").arg(id, error));
        case EQueueResult::Done:
            break;
        }
        PrintLine(QStringLiteral("Message %1 is due now.").arg(id));
        return TellServer(context);
    }
    SQueueEntry entry;
    // The entry is read before Delete removes it. Its sender and recipients then decide which
    // message is printed.
    const bool found = admin.Find(id, &entry);
    switch (admin.Delete(id, bounce, &error)) {
    case EQueueResult::NotFound:
        return NoSuchMessage(id);
    case EQueueResult::Failed:
        return Refuse(QStringLiteral("Cannot delete %1: %2; it stays in the queue.").arg(id, error));
    case EQueueResult::Done:
        break;
    }
    // A report is mentioned only when --bounce was given, the entry was found, it has recipients,
    // and its sender is neither "<>" nor empty. For example, deleting a "<>" message with --bounce
    // prints only "Message X deleted."
    const bool reported = bounce && found && !entry.recipients.isEmpty()
                          && entry.sender != QLatin1String("<>") && !entry.sender.isEmpty();
    PrintLine(reported ? QStringLiteral("Message %1 deleted; its sender %2 gets a delivery report.")
                             .arg(entry.id, entry.sender)
                       : QStringLiteral("Message %1 deleted.").arg(found ? entry.id : id));
    // Both delete paths end by signalling the server, just as a single retry does.
    return TellServer(context);
}
