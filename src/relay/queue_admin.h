// The administrator's view of the relay queue: what waits there (sender, the recipients still
// to serve, tries, next try, last error), a retry at once of one message or of all, and the
// deletion of a message, optionally with a delivery report to its sender. larkspanctl and the
// console's queue dialog both work through it.
//
// It runs beside a running relay thread, in another thread or process, and changes only what
// the relay itself replaces in one step: a state file is written under a temporary name and
// renamed over the old one, a queue file is removed by name. A message the relay is sending at
// that moment stays in the relay's hands until its try ends (its recipients may still receive
// it); the removal then finds the file gone, and nothing else is touched. Telling a running
// relay to look at the queue is the caller's business (CRelayThread::ScanNow).
//
// Thread use: any one thread; pure file-system work.
#pragma once

#include "relay/message_try.h"
#include "relay/relay_settings.h"
#include "relay/retry_schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class CLiveConfig;

struct SQueueEntry
{
    QString id;              // the queue file's name
    QString sender;          // the envelope sender as stored ("<a@b.test>"; "<>" for a report)
    QStringList recipients;  // the remote recipients still to serve
    QDateTime arrival;       // UTC; invalid before the first try
    int tries = 0;
    QDateTime nextTry;       // UTC; invalid: due at once
    QString lastError;
};

enum class EQueueResult { Done, NotFound, Failed };

class CQueueAdmin
{
public:
    // The text a deletion's report gives as the reason for every recipient.
    static constexpr char kDeletedReason[] = "deleted by the administrator";

    // `settings` gives the mail folder, the local domains (whose recipients are served by local
    // delivery, not the relay) and the reporting host name. `incoming` is told of every report
    // written into the drop folder, for local delivery; without it the report waits there for
    // the server's next start.
    CQueueAdmin(const SRelaySettings& settings, MessageSink incoming = {}, RelayClock clock = {});

    QString QueuePath() const { return m_queueFolder; }

    // Every message in the queue, in name order.
    QList<SQueueEntry> List() const;
    // The message `id`; a name given without its ".eml" is found too. False when none is there.
    bool Find(const QString& id, SQueueEntry* entry) const;

    // Makes the message due at once (its schedule continues from there when this try fails
    // too). A message never tried is due already and is left as it is.
    EQueueResult Retry(const QString& id, QString* error);
    // Retry for every message; the number made due, or -1 with `error` when one could not be.
    int RetryAll(QString* error);

    // Removes the queue file and its state. With `bounce` the sender first gets a delivery
    // report that every remaining recipient failed, "deleted by the administrator"; when that
    // report cannot be written the message stays. A message without sender gets no report.
    EQueueResult Delete(const QString& id, bool bounce, QString* error);

private:
    bool Read(const QString& name, SQueueEntry* entry) const;
    QString Resolve(const QString& id) const;
    bool WriteReport(const QString& name, const SQueueEntry& entry, QString* reportPath,
                     QString* error) const;

    SRelaySettings m_settings;
    MessageSink m_incoming;
    RelayClock m_clock;
    QString m_queueFolder;
    QString m_stateFolder;
};

// What a CQueueAdmin needs of the live configuration: the mail folder, the local domains and
// the host name.
SRelaySettings QueueAdminSettings(const CLiveConfig& config);
