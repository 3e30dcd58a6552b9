// The relay's own DNS resolver: asks one DNS server for the MX records (or the records of any
// other type) of a domain with a single UDP query (RFC 1035), asks again over TCP when the
// answer came truncated (RFC 7766), and returns the records of the answer section as texts, in
// the order of that section (see CDnsMessage::Decode for the texts).
//
// Thread use: Lookup blocks its caller until the lookup has ended, and needs no event loop, so
// it runs on the relay thread as it is; the console runs it on a worker thread of its own so
// that its window stays responsive. Objects are not shared between threads; any number of
// lookups may run at once on different threads.
#pragma once

#include "relay/dns_message.h"

#include <QString>
#include <QStringList>

#include <netinet/in.h>

class CStopSignal;

class CDnsLookup
{
public:
    static constexpr int kDefaultWaitMs = 5000;  // per datagram sent
    static constexpr int kDefaultSends = 3;      // per server asked
    static constexpr quint16 kDnsPort = 53;

    CDnsLookup() = default;
    CDnsLookup(const CDnsLookup&) = delete;
    CDnsLookup& operator=(const CDnsLookup&) = delete;

    // The owner's stop request; while it is raised, a lookup ends at once without records and
    // with the error text "DNS lookup stopped". Not owned; may be null.
    void SetStopSignal(const CStopSignal* stop) { m_stop = stop; }
    // How long each datagram waits for its answer and how often a query is sent before the
    // lookup gives up ("DNS request timed out").
    void SetRetry(int waitMs, int sends);

    // Asks `server` for the MX records of `domain` (passed in lower case by the callers) and
    // fills `results` with the answer records' texts. `server` is a dotted IPv4 address or a
    // host name, optionally followed by ":port" (53 without it; a referral is asked on the same
    // port); empty means the first IPv4 nameserver of /etc/resolv.conf.
    // Returns false only when the query could not be started (server unknown, no socket); true
    // says nothing about the answer: a lookup that got no answer, an error or no records
    // returns true with an empty list, and GetErrorText may tell why.
    // Only a datagram from the server asked and carrying the query's random id is taken.
    bool Lookup(const QString& server, const QString& domain, QStringList& results);
    // The same for the records of `type` (a CDnsMessage type number); `domain` is sent as given.
    bool Query(const QString& server, const QString& domain, quint16 type, QStringList& results);

    // Empty after a lookup that went well (also when it simply found no records).
    QString GetErrorText() const { return m_error; }
    // The RCODE of the answer the last Lookup took (3: the domain does not exist), or -1 when
    // it took none.
    int GetResponseCode() const { return m_responseCode; }
    // The smallest TTL, in seconds, of the answer records the last Lookup returned; -1 when it
    // returned none. How long the answer may be kept (RFC 1035, 3.2.1).
    qint64 GetAnswerTtl() const { return m_answerTtl; }
    // The answer records of the last lookup, with their types and TTLs (the texts of `results`
    // are their `data`).
    const QList<SDnsRecord>& GetAnswerRecords() const { return m_answers; }
    // False when the answer the last lookup took could not be decoded to its end, or came
    // truncated and could not be had whole over TCP: its records may be only some of them.
    bool IsAnswerWhole() const { return m_whole; }

    // Referrals followed by all lookups of this process together; never goes down.
    static int ReferralCount();

private:
    enum class EAnswer { Taken, TimedOut, Stopped, Failed };
    enum class EReferral { None, Follow, Unresolvable };

    bool ResolveServer(const QString& server, sockaddr_in& address);
    static bool ResolveHost(const QByteArray& host, quint16 port, sockaddr_in& address);
    static QByteArray SystemNameserver();
    // A new datagram socket connected to `address`, so that the kernel drops datagrams from
    // anyone else; -1 when it cannot be created or bound.
    static int OpenSocket(const sockaddr_in& address, int& connectError);
    void NewQueryId();
    void Converse(int& fd, QStringList& results);
    EAnswer AwaitAnswer(int fd, CDnsMessage& reply) const;
    EReferral CheckReferral(const CDnsMessage& reply, sockaddr_in& address) const;
    // The same query once more over a TCP connection to `address`; false (and `reply` left
    // alone) when that fails in any way.
    bool AskOverTcp(const sockaddr_in& address, CDnsMessage& reply) const;

    const CStopSignal* m_stop = nullptr;
    int m_waitMs = kDefaultWaitMs;
    int m_sends = kDefaultSends;
    quint16 m_port = kDnsPort;
    quint16 m_type = CDnsMessage::kTypeMx;
    sockaddr_in m_address{};
    QByteArray m_domain;
    quint16 m_queryId = 0;
    QByteArray m_packet;
    QString m_error;
    int m_responseCode = -1;
    qint64 m_answerTtl = -1;
    QList<SDnsRecord> m_answers;
    bool m_whole = false;
};
