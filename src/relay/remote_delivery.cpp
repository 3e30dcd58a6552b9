#include "relay/remote_delivery.h"

#include "accounts/mail_address.h"
#include "relay/delivery_report.h"
#include "relay/dns_lookup.h"
#include "relay/queue_message.h"
#include "relay/smtp_client_socket.h"
#include "relay/stop_signal.h"

#include <memory>

QString SRecipientOutcome::Describe() const
{
    if (!reply.isEmpty())
        return remoteMta + QStringLiteral(": ") + reply;
    return remoteMta.isEmpty() ? reason : remoteMta + QStringLiteral(": ") + reason;
}

CRemoteDelivery::CRemoteDelivery(const SRelaySettings& settings, const CStopSignal& stop,
                                 LogSink log, RelayClock clock)
    : m_settings(settings),
      m_stop(stop),
      m_log(std::move(log)),
      m_hosts([this](const QString& domain) { return ResolveMx(domain); }, std::move(clock))
{
    m_hosts.LoadPredefined(m_settings.predefinedServers);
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
    answer.ttl = lookup.GetAnswerTtl();
    return answer;
}

SRecipientOutcome CRemoteDelivery::DeliverToRecipient(const SQueueMessage& message,
                                                      const QString& recipient)
{
    SRecipientOutcome outcome;
    const QString domain = GetAddressDomain(recipient).toLower();
    const SMailHosts hosts = m_hosts.LookupMailHosts(domain);
    for (const QString& name : hosts.skipped)
        m_log(kLogTrace, QStringLiteral("DNS names '%1' as a mail server of '%2': not a host name, "
                                        "skipped.").arg(name, domain));
    if (m_stop.IsRequested()) {
        outcome.status = ERecipientStatus::Stopped;
        return outcome;
    }
    if (hosts.result != EHostLookup::Found) {
        m_log(kLogTrace, hosts.failure);
        outcome.status = hosts.result == EHostLookup::NoHost ? ERecipientStatus::Permanent
                                                              : ERecipientStatus::Temporary;
        outcome.reason = hosts.reason;
        outcome.dsnStatus = hosts.status;
        return outcome;
    }

    // Of the hosts that failed for the moment, the last one that said something tells most.
    SRecipientOutcome temporary;
    temporary.reason = QStringLiteral("no mail host took the message");
    temporary.dsnStatus = QStringLiteral("4.4.1");
    for (const QString& host : hosts.hosts) {
        m_log(kLogTrace, QStringLiteral("Delivering email to '%1' (%2)").arg(recipient, host));
        SRecipientOutcome attempt = AttemptHost(host, recipient, message, hosts);
        if (m_stop.IsRequested() && attempt.status != ERecipientStatus::Delivered) {
            attempt.status = ERecipientStatus::Stopped;
            return attempt;
        }
        if (attempt.status != ERecipientStatus::Temporary)
            return attempt;
        if (!attempt.reply.isEmpty() || temporary.reply.isEmpty())
            temporary = attempt;
    }
    return temporary;
}

SRecipientOutcome CRemoteDelivery::AttemptHost(const QString& hostText, const QString& recipient,
                                               const SQueueMessage& message,
                                               const SMailHosts& hosts)
{
    const SPredefinedServer& predefined = hosts.predefined;
    QString host = hostText;
    quint16 port = m_settings.smtpPort;
    if (!hosts.fromDns)
        SplitMailHost(hostText, m_settings.smtpPort, &host, &port);

    auto client = std::make_unique<CSmtpClientSocket>();
    client->SetEvents(this);
    client->SetHeloName(m_settings.heloName);
    client->SetRelayTimeout(m_settings.relayTimeout);
    client->SetStopSignal(&m_stop);
    if (predefined.IsSmartHost()) {
        client->SetSmartHost(predefined.user, predefined.password,
                             ParseSha256Fingerprint(predefined.fingerprint));
    }
    // Cleared before the dialogue: a dialogue that ends by closing the connection (after QUIT,
    // or when the host hangs up) has then already ended the wait below.
    m_disconnected = false;
    const bool connected = client->Deliver(host, port, message.sender, recipient, message.data);
    // A dialogue that stopped on a wrong reply leaves the connection open; the host gets a
    // little time to close it before the client drops it without QUIT. The wait ends as soon
    // as the host closes, or on a stop.
    if (connected && !m_disconnected)
        client->WaitForClose(kDisconnectWaitMs);

    SRecipientOutcome outcome;
    outcome.remoteMta = host;
    switch (client->Status()) {
    case EDeliveryStatus::Accepted:
        outcome.status = ERecipientStatus::Delivered;
        return outcome;
    case EDeliveryStatus::Permanent:
        outcome.status = ERecipientStatus::Permanent;
        outcome.reply = client->StatusText();
        outcome.dsnStatus = StatusFromReply(outcome.reply, QStringLiteral("5.0.0"));
        return outcome;
    case EDeliveryStatus::Temporary:
        break;
    }
    outcome.status = ERecipientStatus::Temporary;
    // A reply is the host's own words; anything else (no connection, silence, a hang-up) is
    // what the relay saw.
    if (client->StatusIsReply())
        outcome.reply = client->StatusText();
    else
        outcome.reason = client->StatusText();
    const QString status = StatusFromReply(outcome.reply, QStringLiteral("4.4.1"));
    // A 5xx to the greeting or HELO refuses the host, not the message: for the message it is
    // a delay.
    outcome.dsnStatus = status.startsWith(u'4') ? status : QStringLiteral("4.0.0");
    return outcome;
}

void CRemoteDelivery::OnLog(const QString& text)
{
    m_log(kLogTrace, text);
}

void CRemoteDelivery::OnError(const QString& text)
{
    m_log(kLogError, text);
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
