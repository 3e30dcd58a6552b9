// DKIM signing of the messages the relay sends: a message whose author domain (the From:
// address's domain, or the envelope sender's without From:) is a local domain with keys gets
// one DKIM-Signature per key (RSA and Ed25519 when both exist) on top of its header. The
// signature covers the message as the recipient gets it: without the envelope and with the
// dot-stuffing undone. Our own delivery reports (From: MAILER-DAEMON@HostName) are signed with
// the key of HostName, or of the local domain HostName lies in. Mail of any other domain, as
// forward rules send it on, keeps its own signatures and gets none of ours.
//
// A key that cannot be read leaves the message unsigned, with one error line naming the file;
// the delivery goes on.
//
// Thread use: owned and used by the relay thread only.
#pragma once

#include "base/server_events.h"
#include "relay/relay_settings.h"

struct SQueueMessage;

class CMessageSigner
{
public:
    // `log` takes the relay's lines without their prefix.
    CMessageSigner(const SRelaySettings& settings, LogSink log);

    // Puts the signatures in front of `message`'s data (as ReadQueueMessage gives it:
    // dot-stuffed, ending with CR LF "."). `now`: the t= value. Nothing happens when no key
    // applies. The body is hashed in place, line by line; no copy of the message is made
    // besides the one the prepending costs.
    void Sign(SQueueMessage& message, qint64 now) const;

    // The domain whose key signs a message with the From: field value `from` (empty without
    // one) and the envelope `sender`: the author's domain in lower case.
    static QString AuthorDomain(const QByteArray& from, const QString& sender);

private:
    SRelaySettings m_settings;
    LogSink m_log;
};
