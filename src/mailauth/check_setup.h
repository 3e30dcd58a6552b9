// What the SMTP sessions need to check mail from unauthenticated clients outside the trusted
// networks: the settings as they were when the session was accepted, and the objects every
// session shares (the Public Suffix List, the block lists' answers, the greylist, the counts
// of refusals). The engine makes a new one when a setting changes; a session keeps the one it
// was given.
//
// Thread use: read by every SMTP session thread; the shared objects lock themselves, the
// counters are atomic.
#pragma once

#include "mailauth/trusted_networks.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class CBlockListCache;
class CGreylist;
class CPublicSuffixList;
class IDnsResolver;

// Messages and recipients refused or deferred by each check since the program started.
struct SCheckCounters
{
    std::atomic<qint64> blockList{0};    // recipients refused with 554 for a listed client
    std::atomic<qint64> greylist{0};     // recipients deferred with 451
    std::atomic<qint64> dmarc{0};        // messages refused with 550 for the sender's policy
    std::atomic<qint64> spam{0};         // messages refused (550) or deferred (451) by rspamd
    std::atomic<qint64> dnsDeferred{0};  // messages deferred with 451 for DNS trouble
};

struct SCheckSetup
{
    NetworkList trusted;                 // "TrustedNetworks"
    QList<QByteArray> blockLists;        // "DnsBlockLists"
    bool greylisting = false;            // "Greylisting"
    QString rspamdUrl;                   // "RspamdUrl"; empty: off
    bool deferOnDnsError = false;        // "DeferOnDnsError"
    QByteArray hostName;                 // "HostName": the authserv-id of our results

    std::shared_ptr<const CPublicSuffixList> suffixes;
    std::shared_ptr<CBlockListCache> blockListCache;
    std::shared_ptr<CGreylist> greylist;
    std::shared_ptr<SCheckCounters> counters;
    // Makes a resolver for one session (used on that session's thread only).
    std::function<std::unique_ptr<IDnsResolver>()> makeResolver;

    // True when mail from `address` is checked: not authenticated, not from a trusted network.
    bool Applies(const QHostAddress& address, bool authenticated) const
    {
        return !authenticated && !IsInNetworks(address, trusted);
    }
};
