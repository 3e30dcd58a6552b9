// The DNS records a mail domain of this server needs, as zone-file lines, as data, and checked
// against what the DNS answers: MX, SPF for the domain and for HostName, the DKIM key of every
// selector, DMARC (RFC 7489), TLS reporting (RFC 8460), SRV records for the mail services
// (RFC 6186, RFC 8314), and the PTR of HostName's addresses.
//
// Thread use: pure functions, apart from the questions Check asks its resolver (on the
// caller's thread).
#pragma once

#include "mailauth/dns_resolver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

struct SMailDnsInputs
{
    QString domain;
    QString hostName;
    QStringList publicAddresses;  // IPv4 addresses of HostName on the Internet; may be empty
    struct SKey { QString selector; QByteArray dnsText; };
    QList<SKey> dkimKeys;
    struct SService { QString name; quint16 port = 0; };  // "_imaps._tcp"; port 0: off
    QList<SService> services;
};

struct SMailDnsRecord
{
    QString purpose;   // the comment of the zone line
    QString name;      // fully qualified, with the final dot
    EDnsType type = EDnsType::TXT;
    QByteArray value;  // the data as SDnsAnswer writes it (TXT strings joined), for the check
    QString zoneData;  // the data as a zone file writes it (TXT in quoted strings of at most 255)
};

// The SRV services of the mail protocols, in the order the records list them.
QStringList MailServiceNames();

QList<SMailDnsRecord> BuildMailDnsRecords(const SMailDnsInputs& inputs);

// Zone-file lines: each record after a comment line saying what it is for, then a reminder
// about the PTR of the public address.
QString FormatZoneLines(const QList<SMailDnsRecord>& records, const QString& hostName);
QJsonArray RecordsToJson(const QList<SMailDnsRecord>& records);

struct SMailDnsCheck
{
    enum class EState { Present, Missing, Different };
    QString what;    // "example.org. MX", "PTR of 192.0.2.1"
    EState state = EState::Missing;
    QStringList found;  // what the DNS holds instead (Different), or why nothing (Missing)
};

// Asks the DNS for each record and for the PTR of each address HostName resolves to. A TXT
// record counts as the same kind when it starts alike ("v=spf1", "v=DMARC1", ...), so that
// another SPF record is "different", not "missing".
QList<SMailDnsCheck> CheckMailDnsRecords(const QList<SMailDnsRecord>& records, const QString& hostName,
                                         IDnsResolver& resolver);
// "present", "missing", "different".
QString CheckStateName(SMailDnsCheck::EState state);
