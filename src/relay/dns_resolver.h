// The server's own answer to the mail-authentication checks' DNS questions: IDnsResolver over
// the relay's DNS client, asking the "DNSServer" setting or, without one, the system's first
// name server. Every question is one lookup of its own (no cache): the checks ask a handful of
// names per message.
//
// An SRV record whose target is the root (RFC 2782: the service is not offered) reads
// "PRIORITY WEIGHT PORT .".
//
// Thread use: one object per thread (each session thread and the relay thread make their own);
// Query blocks its caller until the lookup has ended.
#pragma once

#include "mailauth/dns_resolver.h"

#include <QString>

class CStopSignal;

class CDnsResolver : public IDnsResolver
{
public:
    // `server` as the "DNSServer" setting holds it: an address or host name, optionally with
    // ":port"; empty for the system's name server.
    explicit CDnsResolver(QString server);

    // The owner's stop request (not owned; may be null): a query ends at once as TempError.
    void SetStopSignal(const CStopSignal* stop) { m_stop = stop; }
    // How long each datagram waits and how often it is sent (see CDnsLookup::SetRetry).
    void SetRetry(int waitMs, int sends);

    SDnsAnswer Query(const QByteArray& name, EDnsType type) override;

private:
    QString m_server;
    const CStopSignal* m_stop = nullptr;
    int m_waitMs = 0;
    int m_sends = 0;
};
