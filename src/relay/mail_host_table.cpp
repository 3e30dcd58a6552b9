#include "relay/mail_host_table.h"

#include <QRegularExpression>
#include <algorithm>

void CMailHostTable::LoadPredefined(const QStringList& records)
{
    for (const QString& record : records) {
        const QString domain = record.section(u'|', 0, 0).toLower();
        m_predefined.insert(domain, record.section(u'|', 1, 1).trimmed());
    }
}

bool CMailHostTable::LookupMailHosts(const QString& domain, QStringList* hosts, QString* failure)
{
    hosts->clear();
    failure->clear();
    // A predefined entry names one mail server; an empty one names none, and the message is
    // set aside as undeliverable, as before.
    auto predefined = m_predefined.constFind(domain);
    if (predefined == m_predefined.constEnd())
        predefined = m_predefined.constFind(QStringLiteral("*"));
    if (predefined != m_predefined.constEnd()) {
        if (!predefined->isEmpty())
            hosts->append(*predefined);
        return true;
    }
    const auto found = m_found.constFind(domain);
    if (found != m_found.constEnd()) {
        *hosts = *found;
        return true;
    }

    const SMxAnswer answer = m_resolver(domain);
    if (!answer.started) {
        *failure = QStringLiteral("DNS Lookup for '%1' failed: %2").arg(domain, answer.error);
        return false;
    }
    // A lookup that ended without an answer (time-out, stop) tells nothing about the domain.
    if (answer.records.isEmpty() && !answer.error.isEmpty()) {
        *failure = QStringLiteral("DNS Lookup for '%1' failed!").arg(domain);
        return false;
    }
    *hosts = HostsFromAnswer(domain, answer.records, answer.responseCode);
    if (hosts->isEmpty()) {
        *failure = QStringLiteral("DNS Lookup for '%1' failed!").arg(domain);
        return false;
    }
    m_found.insert(domain, *hosts);
    return true;
}

QStringList CMailHostTable::HostsFromAnswer(const QString& domain, const QStringList& records,
                                            int responseCode)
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
    if (exchanges.isEmpty())
        return responseCode == 0 ? QStringList{domain} : QStringList();
    if (exchanges.size() == 1 && exchanges.first().host.isEmpty())
        return {};
    std::stable_sort(exchanges.begin(), exchanges.end(),
                     [](const SExchange& a, const SExchange& b) { return a.preference < b.preference; });
    QStringList hosts;
    for (const SExchange& exchange : exchanges) {
        if (!exchange.host.isEmpty())
            hosts.append(exchange.host);
    }
    return hosts;
}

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
