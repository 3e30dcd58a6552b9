// DNS block lists (RFC 5782): the client's address asked of each zone of "DnsBlockLists", the
// answers kept for their TTL. An A answer in 127.0.0.0/8 is a listing, except 127.255.255.0/24,
// which the lists use for their error codes ("you query too much", "not through a public
// resolver"); those are logged and never refuse mail.
//
// Thread use: CBlockListCache is shared by every SMTP session thread (it locks); the check
// runs on the caller's thread over its own resolver.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>

class IDnsResolver;

// The name to ask: the address's octets (IPv4) or nibbles (IPv6) in reverse order, then the
// zone ("2.0.0.127.zen.example" for 127.0.0.2).
QByteArray BlockListQueryName(const QHostAddress& client, const QByteArray& zone);

struct SBlockListAnswer
{
    enum class EState { NotListed, Listed, ErrorCode, TempError };
    EState state = EState::NotListed;
    QByteArray code;      // the A answer ("127.0.0.2")
    QByteArray reason;    // the TXT answer, when the list gives one
};

class CBlockListCache
{
public:
    // The answer kept for `name`, if it is still fresh at `nowSeconds`.
    bool Find(const QByteArray& name, qint64 nowSeconds, SBlockListAnswer* answer);
    void Store(const QByteArray& name, const SBlockListAnswer& answer, qint64 ttl, qint64 nowSeconds);

private:
    struct SEntry
    {
        SBlockListAnswer answer;
        qint64 expires = 0;
    };
    static constexpr qsizetype kMaxEntries = 20000;
    QMutex m_mutex;
    QHash<QByteArray, SEntry> m_entries;
};

struct SBlockListHit
{
    QByteArray zone;      // empty: not listed anywhere
    SBlockListAnswer answer;
};

// Asks each zone in turn and stops at the first listing. Error codes and DNS trouble are
// reported through `notes` (one line each, for the log) and do not count as listings.
SBlockListHit CheckBlockLists(const QHostAddress& client, const QList<QByteArray>& zones,
                              IDnsResolver& resolver, CBlockListCache& cache, qint64 nowSeconds,
                              QList<QByteArray>* notes);
