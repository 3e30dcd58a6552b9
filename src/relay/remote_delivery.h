// Delivery of one message to one remote recipient: finds the mail hosts of the recipient's
// domain and offers the message to them one after the other, each time through a new SMTP
// client, until one accepts it or refuses it for good. What becomes of the queue file is the
// caller's business: this only says how the recipient came out.
//
// Thread use: owned and used by the relay thread only; the stop signal is raised by the
// thread's owner on another thread.
#pragma once

#include "base/server_events.h"
#include "relay/mail_host_table.h"
#include "relay/relay_settings.h"
#include "relay/retry_schedule.h"
#include "relay/smtp_client_events.h"

#include <QString>

class CStopSignal;
struct SQueueMessage;

// How one recipient came out.
enum class ERecipientStatus {
    Delivered,   // a mail host accepted the message
    Temporary,   // no host took it now (every one failed for the moment, or DNS gave no answer)
    Permanent,   // a host refused it for good, or the domain takes no mail
    Stopped,     // the relay is stopping; the recipient was not served
};

struct SRecipientOutcome
{
    ERecipientStatus status = ERecipientStatus::Temporary;
    QString remoteMta;   // the mail host whose reply decided, without port; empty when none did
    QString reply;       // that host's reply, its lines joined by blanks
    QString reason;      // what happened, in words, when no host replied
    QString dsnStatus;   // RFC 3463 status code for a delivery report

    // "mx.far.test: 550 5.1.1 No such user", or the reason: for the log and the queue listing.
    QString Describe() const;
};

class CRemoteDelivery : public CSmtpClientEvents
{
public:
    static constexpr int kDisconnectWaitMs = 10000;

    // `log` takes the relay's lines without their prefix. `stop` must outlive this object.
    // Answers of the DNS server expire by `clock`.
    CRemoteDelivery(const SRelaySettings& settings, const CStopSignal& stop, LogSink log,
                    RelayClock clock = {});

    // Offers `message` to the mail hosts of `recipient` (lower case, as the envelope reader
    // gives it) in turn. A host that cannot be reached, times out, closes, or answers the
    // greeting or HELO with anything but acceptance sends the attempt on to the next host; a
    // 5xx from MAIL FROM on ends it for good. Stopped as soon as the stop signal is seen.
    SRecipientOutcome DeliverToRecipient(const SQueueMessage& message, const QString& recipient);

    // CSmtpClientEvents.
    void OnLog(const QString& text) override;
    void OnError(const QString& text) override;
    void OnConnected() override;
    void OnDisconnected() override;

private:
    // One dialogue with one host of `hosts`: a predefined entry's host with its port and login,
    // an MX host on the relay's port.
    SRecipientOutcome AttemptHost(const QString& hostText, const QString& recipient,
                                  const SQueueMessage& message, const SMailHosts& hosts);
    SMxAnswer ResolveMx(const QString& domain) const;

    SRelaySettings m_settings;
    const CStopSignal& m_stop;
    LogSink m_log;
    CMailHostTable m_hosts;
    bool m_disconnected = false;
};
