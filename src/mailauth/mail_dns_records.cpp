/*
 * Builds the DNS records a mail domain needs, then renders them as zone-file text or JSON, or
 * compares them with live DNS answers. Each record carries its data twice: `value` in the form an
 * SDnsAnswer reports it (names without the final dot, TXT strings joined), for comparison, and
 * `zoneData` in zone-file form (absolute names, quoted TXT strings). BuildMailDnsRecords
 * lowercases the domain and the host name first. CheckMailDnsRecords strips the last character of
 * each record name, which is the dot that Fqdn adds to every name built here.
 */
#include "mailauth/mail_dns_records.h"

#include <QJsonObject>

namespace {

constexpr int kTxtStringLimit = 255;  // RFC 1035 3.3: one character-string

QString Fqdn(const QString& name)
{
    return name.endsWith(u'.') ? name : name + u'.';
}

QString TypeName(EDnsType type)
{
    switch (type) {
    case EDnsType::A: return QStringLiteral("A");
    case EDnsType::AAAA: return QStringLiteral("AAAA");
    case EDnsType::MX: return QStringLiteral("MX");
    case EDnsType::TXT: return QStringLiteral("TXT");
    case EDnsType::PTR: return QStringLiteral("PTR");
    case EDnsType::SRV: return QStringLiteral("SRV");
    case EDnsType::NS: return QStringLiteral("NS");
    case EDnsType::CNAME: return QStringLiteral("CNAME");
    }
    return QString();
}

// TXT data in quoted strings of at most 255 bytes each.
QString QuotedStrings(const QByteArray& text)
{
    QStringList parts;
    // The `|| parts.isEmpty()` keeps one pass for empty text, which then gives a single "". For
    // example, 300 bytes give two strings of 255 and 45 bytes. Escaping happens after the cut, so
    // a string stays within the limit in data even when its zone text is longer.
    for (qsizetype at = 0; at < text.size() || parts.isEmpty(); at += kTxtStringLimit) {
        QString part = QString::fromLatin1(text.mid(at, kTxtStringLimit));
        part.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        parts.append(u'"' + part + u'"');
    }
    return parts.join(u' ');
}

SMailDnsRecord Txt(const QString& purpose, const QString& name, const QByteArray& text)
{
    return {purpose, Fqdn(name), EDnsType::TXT, text, QuotedStrings(text)};
}

// What a TXT record begins with that says what kind it is ("v=spf1", "v=DKIM1"); such records
// of another content are a different version of the same record.
QByteArray KindOfTxt(const QByteArray& text)
{
    // Example: "v=DKIM1; k=rsa; p=..." gives "v=dkim1", and "v=spf1 mx ~all", which has no ';',
    // gives "v=spf1".
    const qsizetype end = text.indexOf(';');
    const QByteArray head = (end < 0 ? text : text.left(end)).trimmed();
    return head.left(head.indexOf(' ') < 0 ? head.size() : head.indexOf(' ')).toLower();
}

QByteArray ReversedName(const QString& address)
{
    QStringList parts = address.split(u'.');
    std::reverse(parts.begin(), parts.end());
    return (parts.join(u'.') + QStringLiteral(".in-addr.arpa")).toLatin1();
}

QString Missing(const SDnsAnswer& answer)
{
    // A Found answer also lands in the default case: a name that holds only TXT records of other
    // kinds is reported as "no record".
    switch (answer.status) {
    case SDnsAnswer::EStatus::NoSuchDomain: return QStringLiteral("no such name");
    case SDnsAnswer::EStatus::TempError: return QStringLiteral("DNS error: ") + QString::fromUtf8(answer.errorText);
    default: return QStringLiteral("no record");
    }
}

}  // namespace

QStringList MailServiceNames()
{
    return {QStringLiteral("_submissions._tcp"), QStringLiteral("_imaps._tcp"), QStringLiteral("_imap._tcp"),
            QStringLiteral("_pop3s._tcp"), QStringLiteral("_pop3._tcp")};
}

QList<SMailDnsRecord> BuildMailDnsRecords(const SMailDnsInputs& in)
{
    const QString domain = in.domain.toLower();
    const QString host = in.hostName.toLower();
    QList<SMailDnsRecord> records;
    // The MX value keeps the host without a final dot, as SDnsAnswer reports exchanges, while the
    // zone data makes it absolute: "10 mail.example.org" against "10 mail.example.org.".
    records.append({QStringLiteral("mail for %1 goes to %2").arg(domain, host), Fqdn(domain), EDnsType::MX,
                    "10 " + host.toLatin1(), QStringLiteral("10 ") + Fqdn(host)});

    QByteArray addresses;
    for (const QString& address : in.publicAddresses)
        addresses += " ip4:" + address.toLatin1();
    records.append(Txt(QStringLiteral("SPF: the hosts that send mail of %1").arg(domain), domain,
                       "v=spf1 mx" + addresses + " ~all"));
    // HostName gets its own SPF record, using "a" for its own addresses, only when it differs from
    // the domain; otherwise the same name would get two v=spf1 records.
    if (host != domain) {
        records.append(Txt(QStringLiteral("SPF of the name %1 greets other servers with").arg(host), host,
                           "v=spf1 a" + addresses + " ~all"));
    }
    for (const SMailDnsInputs::SKey& key : in.dkimKeys) {
        records.append(Txt(QStringLiteral("DKIM: the public key of selector %1").arg(key.selector),
                           key.selector + QStringLiteral("._domainkey.") + domain, key.dnsText));
    }
    records.append(Txt(QStringLiteral("DMARC: reports go to postmaster; once they show that all mail passes, "
                                      "move from p=none to p=quarantine"),
                       QStringLiteral("_dmarc.") + domain,
                       "v=DMARC1; p=none; rua=mailto:postmaster@" + domain.toLatin1()));
    records.append(Txt(QStringLiteral("TLS reporting: reports on failed TLS connections go to postmaster"),
                       QStringLiteral("_smtp._tls.") + domain,
                       "v=TLSRPTv1; rua=mailto:postmaster@" + domain.toLatin1()));
    for (const SMailDnsInputs::SService& service : in.services) {
        // RFC 6186 4: a target of "." says the service is not offered.
        const bool on = service.port != 0;
        const QString weight = on ? QStringLiteral("1") : QStringLiteral("0");
        const QString head = QStringLiteral("0 %1 %2 ").arg(weight).arg(service.port);
        records.append({on ? QStringLiteral("%1 is offered on port %2").arg(service.name).arg(service.port)
                           : QStringLiteral("%1 is not offered").arg(service.name),
                        Fqdn(service.name + u'.' + domain), EDnsType::SRV,
                        (head + (on ? host : QStringLiteral("."))).toLatin1(),
                        head + (on ? Fqdn(host) : QStringLiteral("."))});
    }
    return records;
}

QString FormatZoneLines(const QList<SMailDnsRecord>& records, const QString& hostName)
{
    QStringList lines;
    for (const SMailDnsRecord& record : records) {
        lines.append(QStringLiteral("; ") + record.purpose);
        // Every line has the fixed TTL of 3600 seconds and an absolute name, so the lines do not
        // depend on the zone's $ORIGIN.
        lines.append(QStringLiteral("%1 3600 IN %2 %3").arg(record.name, TypeName(record.type), record.zoneData));
    }
    lines.append(QStringLiteral("; the PTR record of each public address of %1 must name %2 (ask the "
                                "provider of the address)").arg(hostName.toLower(), Fqdn(hostName.toLower())));
    return lines.join(u'\n') + u'\n';
}

QJsonArray RecordsToJson(const QList<SMailDnsRecord>& records)
{
    QJsonArray array;
    for (const SMailDnsRecord& record : records) {
        QJsonObject object{{QStringLiteral("name"), record.name},
                           {QStringLiteral("type"), TypeName(record.type)},
                           {QStringLiteral("value"), QString::fromLatin1(record.value)},
                           {QStringLiteral("zone"), record.zoneData},
                           {QStringLiteral("purpose"), record.purpose}};
        // The JSON splits TXT data into the same 255-byte chunks as the zone text, but unquoted
        // and unescaped; unlike QuotedStrings, empty data gives an empty array.
        if (record.type == EDnsType::TXT) {
            QJsonArray strings;
            for (qsizetype at = 0; at < record.value.size(); at += kTxtStringLimit)
                strings.append(QString::fromLatin1(record.value.mid(at, kTxtStringLimit)));
            object.insert(QStringLiteral("strings"), strings);
        }
        array.append(object);
    }
    return array;
}

QList<SMailDnsCheck> CheckMailDnsRecords(const QList<SMailDnsRecord>& records, const QString& hostName,
                                         IDnsResolver& resolver)
{
    QList<SMailDnsCheck> checks;
    for (const SMailDnsRecord& record : records) {
        SMailDnsCheck check;
        check.what = record.name + u' ' + TypeName(record.type);
        // chopped(1) drops the final dot, since the resolver takes names without it.
        const SDnsAnswer answer = resolver.Query(record.name.chopped(1).toLatin1(), record.type);
        QList<QByteArray> alike;
        for (const QByteArray& found : answer.records) {
            // Non-TXT answers all count as alike; a TXT answer counts only when its kind matches.
            // An unrelated TXT record at the same name therefore neither matches nor makes the
            // check "different".
            if (record.type != EDnsType::TXT || KindOfTxt(found) == KindOfTxt(record.value))
                alike.append(found);
        }
        const auto same = [&record](const QByteArray& found) {
            // TXT data is compared byte for byte; other types ignore letter case, as DNS names do,
            // so "10 MX.Example.org" matches.
            return record.type == EDnsType::TXT ? found == record.value
                                                : found.toLower() == record.value.toLower();
        };
        if (std::any_of(alike.begin(), alike.end(), same)) {
            check.state = SMailDnsCheck::EState::Present;
        } else if (!alike.isEmpty()) {
            check.state = SMailDnsCheck::EState::Different;
            for (const QByteArray& found : alike)
                check.found.append(QString::fromLatin1(found));
        } else {
            check.found.append(Missing(answer));
        }
        checks.append(check);
    }

    // The reverse name of every address HostName resolves to should lead back to it.
    const QByteArray host = hostName.toLower().toLatin1();
    // Only A records are asked for, so the reverse check covers HostName's IPv4 addresses.
    const SDnsAnswer addresses = resolver.Query(host, EDnsType::A);
    // A failed lookup adds one Missing entry naming the host; the loop below then finds no records
    // and adds nothing.
    if (!addresses.Found()) {
        SMailDnsCheck check;
        check.what = Fqdn(hostName.toLower()) + QStringLiteral(" A");
        check.found.append(Missing(addresses));
        checks.append(check);
    }
    for (const QByteArray& address : addresses.records) {
        SMailDnsCheck check;
        check.what = QStringLiteral("PTR of ") + QString::fromLatin1(address);
        const SDnsAnswer ptr = resolver.Query(ReversedName(QString::fromLatin1(address)), EDnsType::PTR);
        if (!ptr.Found()) {
            check.found.append(Missing(ptr));
        } else if (std::any_of(ptr.records.begin(), ptr.records.end(),
                               [&host](const QByteArray& name) { return name.toLower() == host; })) {
            check.state = SMailDnsCheck::EState::Present;
        } else {
            check.state = SMailDnsCheck::EState::Different;
            for (const QByteArray& name : ptr.records)
                check.found.append(QString::fromLatin1(name));
        }
        checks.append(check);
    }
    return checks;
}

QString CheckStateName(SMailDnsCheck::EState state)
{
    switch (state) {
    case SMailDnsCheck::EState::Present: return QStringLiteral("present");
    case SMailDnsCheck::EState::Missing: return QStringLiteral("missing");
    case SMailDnsCheck::EState::Different: return QStringLiteral("different");
    }
    return QString();
}
