// Where the relay finds the mail hosts of a recipient's domain: the predefined mail servers of
// the relay settings, then the "*" record, then the answers of earlier DNS lookups of this
// relay thread while their TTL lasts, then a new MX lookup at the DNS server. A domain without
// hosts is told apart by cause: one that takes no mail at all, and one whose DNS answer did not
// come (worth another try).
//
// Thread use: owned and used by the relay thread only.
#pragma once

#include "relay/predefined_server.h"
#include "relay/retry_schedule.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

// What one MX lookup gave: whether it could be started, the answer records as CDnsLookup
// texts ("10 mx.example.com" for an MX record), its error text, the RCODE of the answer
// (0: no error, 3: the domain does not exist; -1 when no answer came), and the smallest TTL of
// its records in seconds (-1 without records).
struct SMxAnswer
{
    bool started = false;
    QStringList records;
    QString error;
    int responseCode = 0;
    qint64 ttl = -1;
};

enum class EHostLookup {
    Found,        // hosts to try
    NoHost,       // the domain takes no mail, for good: it does not exist, its MX is null,
                  // its name is not valid, or its predefined entry names no server
    Unavailable,  // nothing known now: the DNS server could not be asked, did not answer or
                  // answered with an error (SERVFAIL and the like); worth another try
};

struct SMailHosts
{
    EHostLookup result = EHostLookup::Found;
    QStringList hosts;      // in the order to try them
    QString failure;        // when not Found: the log line that says why
    QString reason;         // when not Found: the same said to the sender
    QString status;         // when not Found: the status code of a delivery report (RFC 3463)
    SPredefinedServer predefined;  // the entry that named the host, when one did (its login)
    // True when the hosts came from DNS: host names only, always on the relay's port. Only a
    // predefined entry may carry a port of its own ("host:port").
    bool fromDns = true;
    // Exchange names of the answer that no host name can be, left out (for the log).
    QStringList skipped;
};

class CMailHostTable
{
public:
    using Resolver = std::function<SMxAnswer(const QString& domain)>;

    // Answers found by `resolver` expire by `clock` (the system clock when empty).
    explicit CMailHostTable(Resolver resolver, RelayClock clock = {});

    // The longest an answer is kept, whatever its TTL says: the relay thread runs for days.
    static constexpr qint64 kLongestKeepSecs = 60 * 60;
    // How long an answer without records of its own (the domain is its own mail host) is kept.
    static constexpr qint64 kKeepWithoutTtlSecs = 5 * 60;

    // Loads "domain|mail server|user|password|fingerprint" entries (ParsePredefinedServer):
    // the domain, or "*" for every domain without its own entry, and the mail server, a host
    // name or address with an optional ":port", with the login that goes with it.
    void LoadPredefined(const QStringList& records);

    // The mail hosts of `domain` (lower case). A DNS answer that gives hosts is kept for its
    // TTL (at most kLongestKeepSecs); one that does not is not kept, so the next recipient of
    // that domain asks again.
    SMailHosts LookupMailHosts(const QString& domain);

    // The mail hosts in an MX answer: the exchanges of its MX records ordered by preference,
    // lowest first, equal preferences in answer order (RFC 5321, section 5.1). Records of other
    // types (a CNAME on the way) are no hosts. Without any MX record, the domain itself, but only
    // when the server answered without error: a domain that does not exist, a failing server or
    // no answer at all name no host. A single MX record with the root as exchange says the
    // domain takes no mail (RFC 7505): no host. An exchange holding a character that a host
    // name cannot hold ("127.0.0.1:2526", blanks, brackets) is left out and added to `skipped`:
    // whoever answers for a domain must not aim the relay at a port of its choosing.
    static QStringList HostsFromAnswer(const QString& domain, const QStringList& records,
                                       int responseCode, QStringList* skipped = nullptr);

private:
    struct SKept
    {
        QStringList hosts;
        QDateTime expires;
    };

    Resolver m_resolver;
    RelayClock m_clock;
    QHash<QString, SPredefinedServer> m_predefined;
    QHash<QString, SKept> m_found;
};

// Splits a mail host text into the host and its port: "host:port" when the text after its only
// colon is a port number, else the whole text with `defaultPort`.
void SplitMailHost(const QString& text, quint16 defaultPort, QString* host, quint16* port);
