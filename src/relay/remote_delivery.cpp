#include "relay/remote_delivery.h"

#include "accounts/durable_file.h"
#include "accounts/mail_address.h"
#include "accounts/mail_folders.h"
#include "relay/dns_lookup.h"
#include "relay/queue_message.h"
#include "relay/smtp_client_socket.h"
#include "relay/stop_signal.h"

#include <memory>

CRemoteDelivery::CRemoteDelivery(const SRelaySettings& settings, const CStopSignal& stop, LogSink log)
    : m_settings(settings),
      m_stop(stop),
      m_log(std::move(log)),
      m_hosts([this](const QString& domain) { return ResolveMx(domain); })
{
    m_hosts.LoadPredefined(m_settings.mxRecords);
}

SMxAnswer CRemoteDelivery::ResolveMx(const QString& domain) const
{
    CDnsLookup lookup;
    lookup.SetStopSignal(&m_stop);
    SMxAnswer answer;
    answer.started = lookup.Lookup(m_settings.dnsServer, domain, answer.records);
    answer.error = lookup.GetErrorText();
    // Only an answer without error lets the domain be its own mail host (RFC 5321, 5.1).
    answer.responseCode = lookup.GetResponseCode();
    return answer;
}

ERecipientResult CRemoteDelivery::DeliverToRecipient(const QString& path, const QString& recipient)
{
    const QString domain = GetAddressDomain(recipient).toLower();
    QStringList hosts;
    QString failure;
    const bool known = m_hosts.LookupMailHosts(domain, &hosts, &failure);
    if (m_stop.IsRequested())
        return ERecipientResult::Stopped;
    if (!known) {
        m_log(kLogTrace, failure);
        m_log(kLogTrace, QStringLiteral("Copying message to: ") + BadmailFolder(m_settings.mailFolder) + u'/');
        return CopyToBadmail(path) ? ERecipientResult::Handled : ERecipientResult::Kept;
    }

    SQueueMessage message;
    if (!ReadQueueMessage(path, &message)) {
        // Sending what could be read would hand on a cut message as if it were whole.
        m_log(kLogError, QStringLiteral("ERROR: Cannot read %1; it stays in the queue.").arg(path));
        return ERecipientResult::Kept;
    }
    for (const QString& host : hosts) {
        m_log(kLogTrace, QStringLiteral("Delivering email to '%1' (%2)").arg(recipient, host));
        const bool accepted = AttemptHost(host, recipient, message);
        if (m_stop.IsRequested() && !accepted)
            return ERecipientResult::Stopped;
        if (accepted)
            return ERecipientResult::Handled;
    }
    m_log(kLogTrace, QStringLiteral("Copying message to: ") + BadmailFolder(m_settings.mailFolder) + u'/');
    return CopyToBadmail(path) ? ERecipientResult::Handled : ERecipientResult::Kept;
}

bool CRemoteDelivery::AttemptHost(const QString& hostText, const QString& recipient,
                                  const SQueueMessage& message)
{
    QString host;
    quint16 port = 0;
    SplitMailHost(hostText, m_settings.smtpPort, &host, &port);

    auto client = std::make_unique<CSmtpClientSocket>();
    client->SetEvents(this);
    client->SetHeloName(m_settings.heloName);
    client->SetRelayTimeout(m_settings.relayTimeout);
    client->SetStopSignal(&m_stop);
    // Cleared before the dialogue: a dialogue that ends by closing the connection (after QUIT,
    // or when the host hangs up) has then already ended the wait below.
    m_disconnected = false;
    if (!client->Deliver(host, port, message.sender, recipient, message.data))
        return false;
    // A dialogue that stopped on a wrong reply leaves the connection open; the host gets a
    // little time to close it before the client drops it without QUIT. The wait ends as soon
    // as the host closes, or on a stop.
    if (!m_disconnected)
        client->WaitForClose(kDisconnectWaitMs);
    return client->GetResult();
}

bool CRemoteDelivery::CopyToBadmail(const QString& path)
{
    const QString badmail = BadmailFolder(m_settings.mailFolder);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    QString error;
    if (PlaceFileCopy(path, badmail, badmail, name, &error))
        return true;
    m_log(kLogError, QStringLiteral("ERROR: Could not copy %1 to %2/: %3; it stays in the queue.")
                         .arg(name, badmail, error));
    return false;
}

void CRemoteDelivery::OnLog(const QString& text)
{
    m_log(kLogTrace, text);
}

void CRemoteDelivery::OnConnected()
{
    m_log(kLogTrace, QStringLiteral("Connected to SMTP server."));
}

void CRemoteDelivery::OnDisconnected()
{
    m_log(kLogTrace, QStringLiteral("Disconnected from SMTP server."));
    m_disconnected = true;
}
