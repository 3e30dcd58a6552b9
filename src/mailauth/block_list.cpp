/*
 * Asks DNS block lists about a client address and keeps the answers in a shared cache.
 * CheckBlockLists goes through the zones in order: for each it builds the query name, looks in the
 * cache and, on a miss, lets Ask query the A record (and the TXT record for a listing) before
 * storing the answer for the TTL that Ask chose. A temporary DNS failure gets a TTL of 0, which
 * Store does not keep, so that zone is asked again on the next check.
 */
#include "mailauth/block_list.h"

#include "mailauth/dns_resolver.h"
#include "mailauth/spf_macro.h"

namespace {

// A negative or failed answer is asked again after this long at most.
constexpr qint64 kNegativeTtl = 300;

QHostAddress Unmapped(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

SBlockListAnswer Ask(const QByteArray& name, IDnsResolver& resolver, qint64* ttl)
{
    SBlockListAnswer answer;
    const SDnsAnswer a = resolver.Query(name, EDnsType::A);
    *ttl = a.ttl > 0 ? a.ttl : kNegativeTtl;
    if (a.status == SDnsAnswer::EStatus::TempError) {
        answer.state = SBlockListAnswer::EState::TempError;
        answer.reason = a.errorText;
        *ttl = 0;
        return answer;
    }
    for (const QByteArray& record : a.records) {
        const QHostAddress code(QString::fromLatin1(record));
        if (!code.isInSubnet(QHostAddress(QStringLiteral("127.0.0.0")), 8))
            continue;
        answer.code = record;
        if (code.isInSubnet(QHostAddress(QStringLiteral("127.255.255.0")), 24)) {
            answer.state = SBlockListAnswer::EState::ErrorCode;
            continue;
        }
        answer.state = SBlockListAnswer::EState::Listed;
        break;
    }
    if (answer.state == SBlockListAnswer::EState::Listed) {
        // The reason text is asked for only after a listing; without a TXT record it stays empty.
        const SDnsAnswer txt = resolver.Query(name, EDnsType::TXT);
        if (!txt.records.isEmpty())
            answer.reason = txt.records.first();
    }
    return answer;
}

}  // namespace

QByteArray BlockListQueryName(const QHostAddress& client, const QByteArray& zone)
{
    const QList<QByteArray> parts = SpfDottedAddress(Unmapped(client)).split('.');
    QByteArray name;
    for (auto it = parts.crbegin(); it != parts.crend(); ++it)
        name += *it + '.';
    return name + zone;
}

// An entry whose expiry equals nowSeconds already counts as stale.
bool CBlockListCache::Find(const QByteArray& name, qint64 nowSeconds, SBlockListAnswer* answer)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_entries.constFind(name);
    if (it == m_entries.constEnd() || it->expires <= nowSeconds)
        return false;
    *answer = it->answer;
    return true;
}

void CBlockListCache::Store(const QByteArray& name, const SBlockListAnswer& answer, qint64 ttl,
                            qint64 nowSeconds)
{
    // A TTL of zero or less is not kept, which is how temporary errors avoid the cache.
    if (ttl <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    // When the table is full, expired entries are dropped first; if it is still full, everything
    // is cleared, so it never grows past kMaxEntries.
    if (m_entries.size() >= kMaxEntries) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = it->expires <= nowSeconds ? m_entries.erase(it) : std::next(it);
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
    }
    m_entries.insert(name, SEntry{answer, nowSeconds + ttl});
}

SBlockListHit CheckBlockLists(const QHostAddress& client, const QList<QByteArray>& zones,
                              IDnsResolver& resolver, CBlockListCache& cache, qint64 nowSeconds,
                              QList<QByteArray>* notes)
{
    // The first listing ends the check and later zones are not asked; with no listing, the hit
    // comes back with an empty zone.
    SBlockListHit hit;
    for (const QByteArray& zone : zones) {
        const QByteArray name = BlockListQueryName(client, zone);
        SBlockListAnswer answer;
        if (!cache.Find(name, nowSeconds, &answer)) {
            qint64 ttl = 0;
            answer = Ask(name, resolver, &ttl);
            cache.Store(name, answer, ttl, nowSeconds);
        }
        switch (answer.state) {
        case SBlockListAnswer::EState::Listed:
            hit.zone = zone;
            hit.answer = answer;
            return hit;
        case SBlockListAnswer::EState::ErrorCode:
            notes->append("the block list " + zone + " answered with its error code " + answer.code
                          + "; it is not taken as a listing");
            break;
        case SBlockListAnswer::EState::TempError:
            notes->append("the block list " + zone + " could not be asked: " + answer.reason);
            break;
        case SBlockListAnswer::EState::NotListed:
            break;
        }
    }
    return hit;
}
