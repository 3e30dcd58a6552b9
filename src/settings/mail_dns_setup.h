// What the DKIM and DNS tools (larkspanctl dkim and dns, the console's "DNS and signing..."
// dialog) take from the settings: the host name, the local domains, the DNS server, the key
// folder beside the settings file, and the ports of the mail services.
//
// Thread use: reads through the settings interface, on its thread (the main thread).
#pragma once

#include "mailauth/mail_dns_records.h"

#include <QString>
#include <QStringList>

class CSettingsService;
class IDnsResolver;

struct SMailDnsSetup
{
    QString hostName;
    QString dnsServer;
    QStringList localDomains;
    QString keyFolder;
    QList<SMailDnsInputs::SService> services;  // MailServiceNames() with their ports (0: off)

    // The domains that may have keys: the local domains and HostName.
    bool MaySign(const QString& domain) const;
};

SMailDnsSetup ReadMailDnsSetup(const CSettingsService& settings);

// The inputs of the records of `domain`: its keys, HostName, and the Internet addresses
// HostName resolves to (asked of `resolver`). Any thread.
SMailDnsInputs MailDnsInputs(const SMailDnsSetup& setup, const QString& domain, IDnsResolver& resolver);
