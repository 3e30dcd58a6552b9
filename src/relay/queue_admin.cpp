#include "relay/queue_admin.h"

#include "accounts/envelope_reader.h"
#include "accounts/mail_address.h"
#include "accounts/mail_folders.h"
#include "accounts/mail_format.h"
#include "base/live_config.h"
#include "relay/delivery_report.h"
#include "relay/queue_message.h"
#include "relay/queue_snapshot.h"
#include "relay/queue_state.h"

#include <QFile>

namespace {
// As the envelope reader: a longer line cannot be an envelope line the writer made.
constexpr qint64 kMaxEnvelopeLine = 64 * 1024;

// The last "x-sender:" of the envelope at the head of the file, without reading the message.
QString ReadEnvelopeSender(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString sender;
    for (;;) {
        QByteArray line = file.readLine(kMaxEnvelopeLine);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        QByteArrayView value;
        const EEnvelopeKey key = line.isEmpty() ? EEnvelopeKey::None : EnvelopeKeyOf(line, &value);
        if (key == EEnvelopeKey::None)
            return sender;
        if (key == EEnvelopeKey::Sender)
            sender = QString::fromLatin1(value.trimmed());
    }
}
} // namespace

CQueueAdmin::CQueueAdmin(const SRelaySettings& settings, MessageSink incoming, RelayClock clock)
    : m_settings(settings),
      m_incoming(std::move(incoming)),
      m_clock(clock ? std::move(clock) : SystemRelayClock()),
      m_queueFolder(QueueFolder(settings.mailFolder)),
      m_stateFolder(QueueStateFolder(m_queueFolder))
{
}

QList<SQueueEntry> CQueueAdmin::List() const
{
    QList<SQueueEntry> entries;
    for (const QString& name : ListQueueFiles(m_queueFolder)) {
        SQueueEntry entry;
        // A file that went while the folder was listed (the relay finished it) is left out.
        if (Read(name, &entry))
            entries.append(entry);
    }
    return entries;
}

bool CQueueAdmin::Find(const QString& id, SQueueEntry* entry) const
{
    const QString name = Resolve(id);
    return !name.isEmpty() && Read(name, entry);
}

QString CQueueAdmin::Resolve(const QString& id) const
{
    // Only a name the queue listing gives: never a path, a staging copy or the state folder.
    const QStringList names = ListQueueFiles(m_queueFolder);
    if (names.contains(id))
        return id;
    const QString withEnding = id + QStringLiteral(".eml");
    return names.contains(withEnding) ? withEnding : QString();
}

bool CQueueAdmin::Read(const QString& name, SQueueEntry* entry) const
{
    const QString path = m_queueFolder + u'/' + name;
    QStringList receivers;
    bool readFailed = false;
    if (!ReadReceivers(path, &receivers, &readFailed) && (readFailed || !QFile::exists(path)))
        return false;
    SQueueState state;
    LoadQueueState(m_stateFolder + u'/' + name, &state);

    *entry = SQueueEntry();
    entry->id = name;
    entry->sender = ReadEnvelopeSender(path);
    entry->arrival = state.arrival;
    entry->tries = state.tries;
    entry->nextTry = state.nextTry;
    entry->lastError = state.lastError;
    // What the relay still has to send: not the local recipients (local delivery served them)
    // nor those a host accepted since the file was last rewritten.
    for (const QString& receiver : receivers) {
        if (!state.done.contains(receiver)
            && !IsLocalDomain(GetAddressDomain(receiver), m_settings.localDomains))
            entry->recipients.append(receiver);
    }
    return true;
}

EQueueResult CQueueAdmin::Retry(const QString& id, QString* error)
{
    const QString name = Resolve(id);
    if (name.isEmpty())
        return EQueueResult::NotFound;
    const QString statePath = m_stateFolder + u'/' + name;
    SQueueState state;
    // Read just before it is replaced, so that what the relay wrote last (a "Done:" line
    // among it) is kept.
    if (!LoadQueueState(statePath, &state) || !state.nextTry.isValid())
        return EQueueResult::Done;
    state.nextTry = QDateTime();
    if (!SaveQueueState(statePath, state, error))
        return EQueueResult::Failed;
    return EQueueResult::Done;
}

int CQueueAdmin::RetryAll(QString* error)
{
    int count = 0;
    for (const QString& name : ListQueueFiles(m_queueFolder)) {
        switch (Retry(name, error)) {
        case EQueueResult::Done:
            ++count;
            break;
        case EQueueResult::NotFound:
            break;   // the relay finished it meanwhile
        case EQueueResult::Failed:
            return -1;
        }
    }
    return count;
}

EQueueResult CQueueAdmin::Delete(const QString& id, bool bounce, QString* error)
{
    const QString name = Resolve(id);
    SQueueEntry entry;
    if (name.isEmpty() || !Read(name, &entry))
        return EQueueResult::NotFound;
    const QString path = m_queueFolder + u'/' + name;

    QString reportPath;
    if (bounce && !WriteReport(name, entry, &reportPath, error))
        return EQueueResult::Failed;
    // Gone already means the relay finished it in the meantime: the deletion has nothing left
    // to do, and the report stands, since the administrator gave up on the message.
    if (!QFile::remove(path) && FileExists(path, false)) {
        if (error)
            *error = QStringLiteral("cannot delete %1").arg(path);
        if (!reportPath.isEmpty())
            QFile::remove(reportPath);
        return EQueueResult::Failed;
    }
    QFile::remove(m_stateFolder + u'/' + name);
    if (!reportPath.isEmpty() && m_incoming)
        m_incoming(reportPath);
    return EQueueResult::Done;
}

bool CQueueAdmin::WriteReport(const QString& name, const SQueueEntry& entry, QString* reportPath,
                              QString* error) const
{
    SQueueMessage message;
    if (!ReadQueueMessage(m_queueFolder + u'/' + name, &message)) {
        if (error)
            *error = QStringLiteral("cannot read %1/%2").arg(m_queueFolder, name);
        return false;
    }
    // The queue reader gives the sender's bytes as Latin-1 characters; the report says them
    // as the client sent them.
    const QString sender = QString::fromUtf8(message.sender.toLatin1());
    // Never a report about a report: it would go back and forth.
    if (EnvelopeAddress(sender).isEmpty() || entry.recipients.isEmpty())
        return true;
    SDeliveryReport report;
    report.action = EReportAction::Failed;
    report.reportingMta = m_settings.heloName;
    report.sender = sender;
    report.arrival = entry.arrival;
    report.originalHeaders = HeaderOfMessage(message.data);
    for (const QString& recipient : entry.recipients) {
        SReportRecipient r;
        r.address = recipient;
        // RFC 3463: 5.0.0, failed for a reason no other code names.
        r.status = QStringLiteral("5.0.0");
        r.reason = QLatin1String(kDeletedReason);
        report.recipients.append(r);
    }
    return WriteDeliveryReport(m_settings.mailFolder, report, m_clock(), reportPath, error);
}

SRelaySettings QueueAdminSettings(const CLiveConfig& config)
{
    SRelaySettings settings;
    settings.mailFolder = config.MailFolder();
    settings.localDomains = config.LocalDomains();
    settings.heloName = config.HostName();
    return settings;
}
