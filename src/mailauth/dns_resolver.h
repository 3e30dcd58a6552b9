// What the mail-authentication checks and the DNS tools ask of the DNS: the records of one
// name and type. The checks (SPF, DKIM, DMARC, block lists) are pure functions over this
// interface, so that tests feed them a table and the server feeds them its own resolver
// (relay/dns_resolver.h), which asks the "DNSServer" setting or the system's name server.
//
// Thread use: an implementation says whether it may be shared; the server's own is used by one
// thread at a time (each session thread and the relay thread make their own).
#pragma once

#include <QByteArray>
#include <QList>

enum class EDnsType : quint16 {
    A = 1,
    NS = 2,
    CNAME = 5,
    PTR = 12,
    MX = 15,
    TXT = 16,
    AAAA = 28,
    SRV = 33,
};

struct SDnsAnswer
{
    enum class EStatus {
        Found,         // at least one record of the type asked
        NoRecords,     // the name exists but holds no record of that type (NOERROR, no data)
        NoSuchDomain,  // NXDOMAIN (RCODE 3)
        TempError,     // no answer in time, SERVFAIL, or any other failure: try again later
    };
    EStatus status = EStatus::TempError;
    // One entry per answer record of the type asked, in the order of the answer section:
    //   A      "192.0.2.1"
    //   AAAA   eight lower-case hexadecimal groups joined by ':' without shortening
    //   MX     "PREFERENCE EXCHANGE" ("10 mx.example.org"), the name without its final dot
    //   TXT    the record's character-strings joined without anything between them (RFC 7208
    //          3.3), raw bytes
    //   PTR, NS, CNAME   the name without its final dot
    //   SRV    "PRIORITY WEIGHT PORT TARGET"
    QList<QByteArray> records;
    qint64 ttl = -1;        // smallest TTL of the records returned, in seconds; -1 without any
    QByteArray errorText;   // why, for TempError (for a log line)

    bool Found() const { return status == EStatus::Found; }
};

class IDnsResolver
{
public:
    virtual ~IDnsResolver() = default;
    // The records of `name` (ASCII, without a final dot; letter case as given) of `type`.
    // Aliases (CNAME) on the way are followed by the server asked; only records of `type`
    // are returned.
    virtual SDnsAnswer Query(const QByteArray& name, EDnsType type) = 0;
};
