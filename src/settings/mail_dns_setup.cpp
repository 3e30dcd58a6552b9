/*
 * Gathers what a domain's mail DNS records need. ReadMailDnsSetup pulls the host name, local
 * domains, key folder and service ports from the settings. MailDnsInputs then adds, for one
 * domain, the DKIM keys that have DNS text and the host name's public IPv4 addresses from the
 * resolver. MaySign accepts the host name or any local domain, without regard to case.
 */
#include "settings/mail_dns_setup.h"

#include "base/setting_keys.h"
#include "mailauth/dkim_key_store.h"
#include "settings/setting_table.h"
#include "settings/settings_service.h"

namespace {

// Whether an IPv4 address is one of the Internet: not in a range of RFC 6890 that is not
// globally reachable (private, loopback, link-local, shared, documentation, multicast, ...).
bool IsInternetAddress(const QByteArray& address)
{
    const QList<QByteArray> parts = address.split('.');
    quint32 value = 0;
    // Parts are folded into one 32-bit value before the count is checked. Any part that is not a
    // number up to 255 rejects the address at once.
    for (const QByteArray& part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok);
        if (!ok || byte > 255)
            return false;
        value = (value << 8) | byte;
    }
    if (parts.size() != 4)
        return false;
    static const struct { quint32 net; int bits; } reserved[] = {
        {0x00000000, 8}, {0x0A000000, 8}, {0x64400000, 10}, {0x7F000000, 8}, {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4}, {0xF0000000, 4},
    };
    for (const auto& range : reserved) {
        // Each entry compares only the top `bits` bits: for an 8-bit entry, the address's first
        // byte against the entry's first byte.
        if ((value >> (32 - range.bits)) == (range.net >> (32 - range.bits)))
            return false;
    }
    return true;
}

}  // namespace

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
    const SDnsAnswer addresses = resolver.Query(inputs.hostName.toLatin1(), EDnsType::A);
    for (const QByteArray& address : addresses.records) {
        // Only addresses that IsInternetAddress accepts are kept, so private and other reserved
        // addresses never reach the records.
        if (IsInternetAddress(address))
            inputs.publicAddresses.append(QString::fromLatin1(address));
    }
    return inputs;
}
