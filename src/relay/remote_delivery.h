// Delivery of one queue file to one remote recipient: finds the mail hosts of the recipient's
// domain, reads the message, offers it to the hosts one after the other, each time through a
// new SMTP client, and sets the file aside in the badmail folder when no host takes it.
//
// Thread use: owned and used by the relay thread only; the stop signal is raised by the
// thread's owner on another thread.
#pragma once

#include "core/server_events.h"
#include "relay/mail_host_table.h"
#include "relay/relay_settings.h"
#include "relay/smtp_client_events.h"

#include <QString>

class CStopSignal;
struct SQueueMessage;

// How one recipient of a queue file came out.
enum class ERecipientResult {
    Handled,   // delivered, or copied to the badmail folder
    Kept,      // neither: the queue file must stay for a later pass (the reason is logged)
    Stopped,   // the relay is stopping; the recipient was not served
};

class CRemoteDelivery : public CSmtpClientEvents
{
public:
    static constexpr int kDisconnectWaitMs = 10000;

    // `log` takes the relay's lines without their prefix. `stop` must outlive this object.
    CRemoteDelivery(const SRelaySettings& settings, const CStopSignal& stop, LogSink log);

    // Serves `recipient` (lower case, as the envelope reader gives it) from the queue file at
    // `path`: each mail host in turn until one accepts the message; when there is no host or
    // none accepts it, a copy of the file goes to the badmail folder. Stopped as soon as the
    // stop signal is seen, before any badmail copy.
    ERecipientResult DeliverToRecipient(const QString& path, const QString& recipient);

    // Copies the queue file at `path` into the badmail folder under its own name, replacing a
    // file of that name. A failure is logged at error level: the queue file must then stay.
    bool CopyToBadmail(const QString& path);

    // CSmtpClientEvents.
    void OnLog(const QString& text) override;
    void OnConnected() override;
    void OnDisconnected() override;

private:
    // One dialogue with one host; true when the host accepted the message.
    bool AttemptHost(const QString& hostText, const QString& recipient, const SQueueMessage& message);
    SMxAnswer ResolveMx(const QString& domain) const;

    SRelaySettings m_settings;
    const CStopSignal& m_stop;
    LogSink m_log;
    CMailHostTable m_hosts;
    bool m_disconnected = false;
};
