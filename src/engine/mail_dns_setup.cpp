/*
 * Gathers the values the mail DNS records are worked out from. ReadMailDnsSetup reads the host
 * name, the DNS server, the local domains, the DKIM key folder and each mail service's port from
 * the settings. MailDnsInputs turns that setup and one domain into lowercase names, the domain's
 * DKIM keys that have DNS text, and the host name's A-record addresses that count as Internet
 * addresses.
 */
#include "engine/mail_dns_setup.h"

#include "core/public_address.h"
#include "core/setting_keys.h"
#include "engine/setting_table.h"
#include "engine/settings_service.h"
#include "mailauth/dkim_key_store.h"

bool SMailDnsSetup::MaySign(const QString& domain) const
{
    return domain.compare(hostName, Qt::CaseInsensitive) == 0
           || localDomains.contains(domain, Qt::CaseInsensitive);
}

SMailDnsSetup ReadMailDnsSetup(const CSettingsService& settings)
{
    const auto value = [&settings](const QString& name) {
        const SSettingInfo* setting = FindSetting(name);
        return setting ? settings.Value(*setting) : QString();
    };
    SMailDnsSetup setup;
    setup.hostName = value(Keys::kHostName);
    setup.dnsServer = value(Keys::kDnsServer);
    setup.localDomains = settings.Entries(EList::LocalDomains);
    setup.keyFolder = CDkimKeyStore::FolderBeside(settings.SettingsFilePath());
    // A service whose port setting is missing (the IMAP ports before they exist) counts as off.
    const QStringList portSettings{Keys::kSmtpsPort, QStringLiteral("ImapsPort"), QStringLiteral("ImapPort"),
                                   Keys::kPop3sPort, Keys::kPort};
    // portSettings pairs with MailServiceNames by index, so both lists must keep the same order
    // and length.
    const QStringList names = MailServiceNames();
    for (qsizetype i = 0; i < names.size(); ++i)
        setup.services.append({names[i], quint16(qBound(0, value(portSettings[i]).toInt(), 0xFFFF))});
    return setup;
}

SMailDnsInputs MailDnsInputs(const SMailDnsSetup& setup, const QString& domain, IDnsResolver& resolver)
{
    SMailDnsInputs inputs;
    inputs.domain = domain.toLower();
    inputs.hostName = setup.hostName.toLower();
    inputs.services = setup.services;
    for (const SDkimKeyInfo& key : CDkimKeyStore(setup.keyFolder).List(domain)) {
        if (!key.dnsText.isEmpty())
            inputs.dkimKeys.append({key.selector, key.dnsText});
    }
    // Only the host name's A records are asked for, and addresses that IsNonInternetAddress flags
    // are dropped; an empty answer leaves publicAddresses empty.
    const SDnsAnswer addresses = resolver.Query(inputs.hostName.toLatin1(), EDnsType::A);
    for (const QByteArray& address : addresses.records) {
        if (!IsNonInternetAddress(QString::fromLatin1(address)))
            inputs.publicAddresses.append(QString::fromLatin1(address));
    }
    return inputs;
}
