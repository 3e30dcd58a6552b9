/*
 * Loads the live configuration from the settings store and defines the locked accessors for its
 * texts and lists. LoadFrom reads each scalar from the "Settings" section, passing the matching
 * Defaults value. Atomics are stored directly and texts go through their setters. After the
 * scalars it reads the IP filter and the other persisted lists. Every text and list accessor takes
 * the object's one mutex, so a session thread reading MailFolder or a list during a load gets a
 * whole value.
 */
#include "base/live_config.h"

#include "base/ip_filter.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <QMutexLocker>

namespace {

QStringList LoadList(const CSettingsStore& store, const Keys::ListKey& list)
{
    QStringList array;   // stays empty when nothing usable is stored
    // Section, entry and size limit all come from the ListKey, so a list's limit is changed in
    // setting_keys.h, not here.
    store.LoadStringArray(list.section, list.entry, list.sizeLimit, &array);
    return array;
}

} // namespace

void CLiveConfig::LoadFrom(const CSettingsStore& store)
{
    const QString& s = Keys::kSettings;
    SetMailFolder(store.GetProfileString(s, Keys::kMailFolder, Defaults::MailFolder()));
    // Atomics are assigned one by one, so a session reading during the load may see some fields
    // new and others still old.
    autoStart = store.GetProfileBool(s, Keys::kAutoStart, Defaults::kAutoStart);
    port = store.GetProfileInt(s, Keys::kPort, Defaults::kPort);
    smtpPort = store.GetProfileInt(s, Keys::kSmtpPort, Defaults::kSmtpPort);
    SetServerId(store.GetProfileString(s, Keys::kServerId, Defaults::kServerId));
    maxLogEntries = store.GetProfileInt(s, Keys::kMaxLogEntries, Defaults::kMaxLogEntries);
    logLevel = store.GetProfileInt(s, Keys::kLogLevel, Defaults::kLogLevel);
    SetLogPath(store.GetProfileString(s, Keys::kLogPath));
    connectionsLimit =
        store.GetProfileInt(s, Keys::kConnectionsLimit, Defaults::kConnectionsLimit);
    timeout = store.GetProfileInt(s, Keys::kTimeout, Defaults::kTimeout);
    authLocal = store.GetProfileBool(s, Keys::kAuthLocal, Defaults::kAuthLocal);
    authRemote = store.GetProfileBool(s, Keys::kAuthRemote, Defaults::kAuthRemote);
    relayMessages = store.GetProfileBool(s, Keys::kRelayMessages, Defaults::kRelayMessages);
    relayTimeout = store.GetProfileInt(s, Keys::kRelayTimeout, Defaults::kRelayTimeout);
    // Defaults::HostName() is evaluated on every load, so the system host name is asked for again
    // each time.
    SetHostName(store.GetProfileString(s, Keys::kHostName, Defaults::HostName()));
    SetDnsServer(store.GetProfileString(s, Keys::kDnsServer));
    maxRecipients = store.GetProfileInt(s, Keys::kMaxRecipients, Defaults::kMaxRecipients);
    smtpsPort = store.GetProfileInt(s, Keys::kSmtpsPort, Defaults::kSmtpsPort);
    pop3sPort = store.GetProfileInt(s, Keys::kPop3sPort, Defaults::kPop3sPort);
    imapPort = store.GetProfileInt(s, Keys::kImapPort, Defaults::kImapPort);
    imapsPort = store.GetProfileInt(s, Keys::kImapsPort, Defaults::kImapsPort);
    httpPort = store.GetProfileInt(s, Keys::kHttpPort, Defaults::kHttpPort);
    httpsPort = store.GetProfileInt(s, Keys::kHttpsPort, Defaults::kHttpsPort);
    SetTlsCertificate(store.GetProfileString(s, Keys::kTlsCertificate));
    SetTlsPrivateKey(store.GetProfileString(s, Keys::kTlsPrivateKey));
    authRequiresTls = store.GetProfileBool(s, Keys::kAuthRequiresTls, Defaults::kAuthRequiresTls);
    maxMessageSize = store.GetProfileInt(s, Keys::kMaxMessageSize, Defaults::kMaxMessageSize);
    maxConnectionsPerAddress = store.GetProfileInt(s, Keys::kMaxConnectionsPerAddress,
                                                   Defaults::kMaxConnectionsPerAddress);
    tlsHandshakeTimeout =
        store.GetProfileInt(s, Keys::kTlsHandshakeTimeout, Defaults::kTlsHandshakeTimeout);
    SetTrustedNetworks(store.GetProfileString(s, Keys::kTrustedNetworks, Defaults::kTrustedNetworks));
    SetDnsBlockLists(store.GetProfileString(s, Keys::kDnsBlockLists));
    greylisting = store.GetProfileBool(s, Keys::kGreylisting, Defaults::kGreylisting);
    SetRspamdUrl(store.GetProfileString(s, Keys::kRspamdUrl));
    deferOnDnsError = store.GetProfileBool(s, Keys::kDeferOnDnsError, Defaults::kDeferOnDnsError);

    // The value follows IpFilterMode in ip_filter.h: 0 off, 1 deny listed, 2 allow listed. Any
    // other stored number makes IsAddressAllowed refuse every address.
    ipFilterMode = store.GetProfileInt(s, Keys::kIpFilterMode, Defaults::kIpFilterMode);
    QStringList ipFilter;
    // LoadIpFilter leaves the local list empty when nothing usable is stored, so SetIpFilter then
    // clears any filter kept from an earlier load.
    LoadIpFilter(store, &ipFilter);
    SetIpFilter(ipFilter);
    // These lists go through LoadList with their ListKey, while the IP filter has its own loader.
    SetBlockedSenders(LoadList(store, Keys::kBlockedSenders));
    SetLocalDomains(LoadList(store, Keys::kLocalDomains));
    SetForwardRules(LoadList(store, Keys::kForwardRules));
    SetPredefinedServers(LoadList(store, Keys::kPredefinedServers));
}

// Expands into the getter and setter of one locked field. The return value is copied from the
// member before the locker is destroyed, so the copy is made while the lock is held, and the
// setter assigns under the same lock. All fields share one mutex, so copying a long list briefly
// holds up readers of every other text.
#define LARK_LOCKED_FIELD(Type, Getter, Setter, member) \
    Type CLiveConfig::Getter() const                    \
    {                                                   \
        QMutexLocker locker(&m_lock);                   \
        return member;                                  \
    }                                                   \
    void CLiveConfig::Setter(const Type& value)         \
    {                                                   \
        QMutexLocker locker(&m_lock);                   \
        member = value;                                 \
    }

// Each line yields both accessors declared in live_config.h. Adding a text or list field needs a
// member, the two declarations and one line here.
LARK_LOCKED_FIELD(QString, MailFolder, SetMailFolder, m_mailFolder)
LARK_LOCKED_FIELD(QString, ServerId, SetServerId, m_serverId)
LARK_LOCKED_FIELD(QString, LogPath, SetLogPath, m_logPath)
LARK_LOCKED_FIELD(QString, HostName, SetHostName, m_hostName)
LARK_LOCKED_FIELD(QString, DnsServer, SetDnsServer, m_dnsServer)
LARK_LOCKED_FIELD(QString, TlsCertificate, SetTlsCertificate, m_tlsCertificate)
LARK_LOCKED_FIELD(QString, TlsPrivateKey, SetTlsPrivateKey, m_tlsPrivateKey)
LARK_LOCKED_FIELD(QString, TrustedNetworks, SetTrustedNetworks, m_trustedNetworks)
LARK_LOCKED_FIELD(QString, DnsBlockLists, SetDnsBlockLists, m_dnsBlockLists)
LARK_LOCKED_FIELD(QString, RspamdUrl, SetRspamdUrl, m_rspamdUrl)
LARK_LOCKED_FIELD(QStringList, BlockedSenders, SetBlockedSenders, m_blockedSenders)
LARK_LOCKED_FIELD(QStringList, LocalDomains, SetLocalDomains, m_localDomains)
LARK_LOCKED_FIELD(QStringList, ForwardRules, SetForwardRules, m_forwardRules)
LARK_LOCKED_FIELD(QStringList, PredefinedServers, SetPredefinedServers, m_predefinedServers)
LARK_LOCKED_FIELD(QStringList, IpFilter, SetIpFilter, m_ipFilter)

#undef LARK_LOCKED_FIELD
