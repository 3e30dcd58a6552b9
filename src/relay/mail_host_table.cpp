/*
 * Decides which hosts take the mail for a domain. A predefined entry for the domain, or else for
 * "*", decides at once. Otherwise a DNS result kept earlier is reused until it expires by the
 * table's clock. Failing both, the resolver is asked for MX records and HostsFromAnswer sorts and
 * filters them. Each failure carries a log text, a reason and an enhanced status: 4.4.3 when DNS
 * gave no verdict, 5.x.x when it did. Only successful DNS results are kept, for the answer's TTL
 * capped at kLongestKeepSecs, or kKeepWithoutTtlSecs without a TTL.
 */
#include "relay/mail_host_table.h"

#include "relay/dns_message.h"

#include <QRegularExpression>
#include <algorithm>

// Another clock can be passed to control when kept results expire; without one, SystemRelayClock()
// is used.
CMailHostTable::CMailHostTable(Resolver resolver, RelayClock clock)
    : m_resolver(std::move(resolver)), m_clock(clock ? std::move(clock) : SystemRelayClock())
{
}

void CMailHostTable::LoadPredefined(const QStringList& records)
{
    for (const QString& record : records) {
        SPredefinedServer server = ParsePredefinedServer(record);
        m_predefined.insert(server.domain, std::move(server));
    }
}

SMailHosts CMailHostTable::LookupMailHosts(const QString& domain)
{
    SMailHosts found;
    // fail stores the result, the texts and the status in `found` itself and returns a copy of it.
    const auto fail = [&found](EHostLookup result, const QString& failure, const QString& reason,
                               const char* status) {
        found.result = result;
        found.failure = failure;
        found.reason = reason;
        found.status = QLatin1String(status);
        return found;
    };
    // A predefined entry names one mail server; an empty one names none: the administrator
    // has said where mail for the domain goes, and it goes nowhere.
    auto predefined = m_predefined.constFind(domain);
    if (predefined == m_predefined.constEnd())
        predefined = m_predefined.constFind(QStringLiteral("*"));
    if (predefined != m_predefined.constEnd()) {
        if (predefined->server.isEmpty()) {
            return fail(EHostLookup::NoHost, QStringLiteral("No mail server is set for '%1'.").arg(domain),
                        QStringLiteral("no mail server is set for %1").arg(domain), "5.4.4");
        }
        found.hosts.append(predefined->server);
        found.predefined = *predefined;
        found.fromDns = false;
        return found;
    }
    const QDateTime now = m_clock();
    const auto kept = m_found.constFind(domain);
    // An entry at or past its expiry time is not used; the remove below drops it before DNS is
    // asked again.
    if (kept != m_found.constEnd() && now < kept->expires) {
        found.hosts = kept->hosts;
        return found;
    }
    m_found.remove(domain);

    QByteArray query;
    // The query is built only to check the name (id 0, packet thrown away). An empty domain, a
    // label over 63 characters or a name over 255 fails here with 5.1.2 before any DNS traffic.
    if (domain.isEmpty() || !CDnsMessage::BuildMxQuery(0, domain.toLatin1(), query)) {
        return fail(EHostLookup::NoHost,
                    QStringLiteral("DNS Lookup for '%1' failed: Query is not a valid domain").arg(domain),
                    QStringLiteral("'%1' is not a valid domain name").arg(domain), "5.1.2");
    }
    const SMxAnswer answer = m_resolver(domain);
    // The DNS server could not be asked at all; this is treated as temporary.
    if (!answer.started) {
        return fail(EHostLookup::Unavailable,
                    QStringLiteral("DNS Lookup for '%1' failed: %2").arg(domain, answer.error),
                    QStringLiteral("the DNS server could not be asked: %1").arg(answer.error), "4.4.3");
    }
    const QString failed = QStringLiteral("DNS Lookup for '%1' failed!").arg(domain);
    // A lookup that ended without an answer (time-out, stop) tells nothing about the domain.
    if (answer.records.isEmpty() && !answer.error.isEmpty()) {
        return fail(EHostLookup::Unavailable, failed,
                    QStringLiteral("no answer from the DNS server: %1").arg(answer.error), "4.4.3");
    }
    // RCODE 3 is a definite verdict and fails permanently; any other nonzero code, including -1
    // for no answer taken, stays temporary.
    if (answer.responseCode == 3) {
        return fail(EHostLookup::NoHost, failed,
                    QStringLiteral("the domain %1 does not exist").arg(domain), "5.1.2");
    }
    if (answer.responseCode != 0) {
        return fail(EHostLookup::Unavailable, failed,
                    answer.responseCode < 0
                        ? QStringLiteral("no answer from the DNS server")
                        : QStringLiteral("the DNS server answered with error %1").arg(answer.responseCode),
                    "4.4.3");
    }
    // The response code is always 0 here, so an answer without MX records yields the domain itself
    // as its only host.
    found.hosts = HostsFromAnswer(domain, answer.records, answer.responseCode, &found.skipped);
    // Every named exchange was rejected as a host name, so this fails permanently and keeps the
    // rejected names for the caller.
    if (found.hosts.isEmpty() && !found.skipped.isEmpty()) {
        SMailHosts none = fail(EHostLookup::NoHost, failed,
                               QStringLiteral("the domain %1 names no usable mail host").arg(domain),
                               "5.4.4");
        none.skipped = found.skipped;
        return none;
    }
    // Empty with nothing skipped means a null MX, whether from one record with an empty exchange
    // or from several whose exchanges are all empty.
    if (found.hosts.isEmpty()) {
        return fail(EHostLookup::NoHost, failed,
                    QStringLiteral("the domain %1 accepts no mail (null MX)").arg(domain), "5.1.10");
    }
    // With a TTL of 300 the hosts are kept for 300 s; a larger TTL is cut to kLongestKeepSecs.
    const qint64 keep = answer.ttl < 0 ? kKeepWithoutTtlSecs : qMin(answer.ttl, kLongestKeepSecs);
    m_found.insert(domain, {found.hosts, now.addSecs(keep)});
    return found;
}

namespace {
// Letters, digits, hyphens and dots (RFC 1035 section 2.3.1), and the underscore that some
// names carry in practice.
bool IsHostName(const QString& name)
{
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'.' || c == u'_';
    });
}
} // namespace

// Records not of the form "digits, space, rest" are ignored. "10 b.example.org" and "05
// a.example.org" give a then b, because stable_sort orders by numeric preference and keeps answer
// order among equal preferences.
QStringList CMailHostTable::HostsFromAnswer(const QString& domain, const QStringList& records,
                                            int responseCode, QStringList* skipped)
{
    // CDnsLookup writes an MX record as its preference, one space and the exchange.
    static const QRegularExpression kMx(QStringLiteral("^(\\d+) (.*)$"));
    struct SExchange
    {
        uint preference;
        QString host;
    };
    QList<SExchange> exchanges;
    for (const QString& record : records) {
        const QRegularExpressionMatch match = kMx.match(record);
        if (match.hasMatch())
            exchanges.append({match.captured(1).toUInt(), match.captured(2)});
    }
    // With no MX-shaped record and RCODE 0, the domain is its own mail host (implicit MX, RFC
    // 5321); with any other code there is no host.
    if (exchanges.isEmpty())
        return responseCode == 0 ? QStringList{domain} : QStringList();
    // The decoder writes the root exchange as an empty name ("00 "), so a single such record is a
    // null MX and yields no host.
    if (exchanges.size() == 1 && exchanges.first().host.isEmpty())
        return {};
    std::stable_sort(exchanges.begin(), exchanges.end(),
                     [](const SExchange& a, const SExchange& b) { return a.preference < b.preference; });
    QStringList hosts;
    for (const SExchange& exchange : exchanges) {
        // Empty exchanges among other records are dropped silently and are not listed as skipped.
        if (exchange.host.isEmpty())
            continue;
        // A name with spaces or other punctuation goes to `skipped` only when the caller passed a
        // list.
        if (IsHostName(exchange.host))
            hosts.append(exchange.host);
        else if (skipped)
            skipped->append(exchange.host);
    }
    return hosts;
}

// A text is split only when it has exactly one ':' and a port from 1 to 65535.
// "mx.example.org:2525" gives port 2525, while "mx:0", "mx:abc" or an IPv6 text with several
// colons keep the whole text and defaultPort.
void SplitMailHost(const QString& text, quint16 defaultPort, QString* host, quint16* port)
{
    *host = text;
    *port = defaultPort;
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || colon != text.lastIndexOf(u':'))
        return;
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (ok && number > 0 && number <= 0xFFFF) {
        *host = text.left(colon);
        *port = quint16(number);
    }
}
