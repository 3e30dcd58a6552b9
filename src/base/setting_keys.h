// Names and defaults of every setting. Scalar settings live in the section "Settings".
#pragma once

#include <QString>

namespace Keys {
// This is the section of every scalar key below; the lists use sections of their own, given in
// ListKey.
inline const QString kSettings = QStringLiteral("Settings");

// Each constant is an inline variable, so every file that includes this header shares one QString
// object.
inline const QString kPort = QStringLiteral("Port");                       // 110
inline const QString kSmtpPort = QStringLiteral("SmtpPort");               // 25
inline const QString kMailFolder = QStringLiteral("MailFolder");           // ~/Mailboxes/
inline const QString kAutoStart = QStringLiteral("AutoStart");             // 1
// The key passed to the store is this text, not the constant's name, and its case differs from the
// constant here and in DNSServer, IPFilterMode and the DisableXP keys.
inline const QString kServerId = QStringLiteral("ServerID");
inline const QString kMaxLogEntries = QStringLiteral("MaxLogEntries");     // 500
// The levels are those of LogLevel in server_events.h, from 0 (none) up to 3 (debug).
inline const QString kLogLevel = QStringLiteral("LogLevel");               // 0
inline const QString kLogPath = QStringLiteral("LogPath");                 // empty
// ConnectionsLimit and Timeout are read live by session threads, as live_config.h notes.
inline const QString kConnectionsLimit = QStringLiteral("ConnectionsLimit"); // 20
inline const QString kTimeout = QStringLiteral("Timeout");                 // 90
inline const QString kAuthLocal = QStringLiteral("AuthLocal");             // 0
inline const QString kAuthRemote = QStringLiteral("AuthRemote");           // 1
inline const QString kCatchAllAccount = QStringLiteral("CatchAllAccount"); // "admin"
inline const QString kRelayMessages = QStringLiteral("RelayMessages");     // 0
inline const QString kHostName = QStringLiteral("HostName");               // system host name
inline const QString kDnsServer = QStringLiteral("DNSServer");             // empty
inline const QString kMaxRecipients = QStringLiteral("MaxRecipients");     // 0
inline const QString kRelayTimeout = QStringLiteral("RelayTimeout");       // 30
inline const QString kScanInterval = QStringLiteral("ScanInterval");       // 60
inline const QString kQueueLifetime = QStringLiteral("QueueLifetime");     // 72 (hours)
inline const QString kDelayWarningHours = QStringLiteral("DelayWarningHours"); // 4
// The values are those of IpFilterMode in ip_filter.h: 0 off, 1 deny listed, 2 allow listed. Any
// other value refuses every address.
inline const QString kIpFilterMode = QStringLiteral("IPFilterMode");       // 0
inline const QString kDisableXpLook = QStringLiteral("DisableXPLook");     // 0
inline const QString kDisableXpMenu = QStringLiteral("DisableXPMenu");     // 0
// For each of these six port keys, 0 means that listener is off. CLiveConfig::LoadFrom reads all
// six.
inline const QString kSmtpsPort = QStringLiteral("SmtpsPort");             // 0: off
inline const QString kPop3sPort = QStringLiteral("Pop3sPort");             // 0: off
inline const QString kImapPort = QStringLiteral("ImapPort");               // 0: off
inline const QString kImapsPort = QStringLiteral("ImapsPort");             // 0: off
inline const QString kTlsCertificate = QStringLiteral("TlsCertificate");   // empty: made at start
inline const QString kTlsPrivateKey = QStringLiteral("TlsPrivateKey");     // empty: made at start
inline const QString kAuthRequiresTls = QStringLiteral("AuthRequiresTls"); // 0
inline const QString kMaxMessageSize = QStringLiteral("MaxMessageSize");   // 0: no limit
inline const QString kMaxConnectionsPerAddress = QStringLiteral("MaxConnectionsPerAddress"); // 10
inline const QString kTlsHandshakeTimeout = QStringLiteral("TlsHandshakeTimeout"); // 10 (seconds)
// The checks of mail from unauthenticated clients outside the trusted networks.
inline const QString kTrustedNetworks = QStringLiteral("TrustedNetworks"); // "127.0.0.0/8, ::1"
inline const QString kDnsBlockLists = QStringLiteral("DnsBlockLists");     // empty: none
inline const QString kGreylisting = QStringLiteral("Greylisting");         // 0
inline const QString kRspamdUrl = QStringLiteral("RspamdUrl");             // empty: off
inline const QString kDeferOnDnsError = QStringLiteral("DeferOnDnsError"); // 0
// The web service and the certificate from an ACME authority.
inline const QString kHttpPort = QStringLiteral("HttpPort");               // 0: off
inline const QString kHttpsPort = QStringLiteral("HttpsPort");             // 0: off
inline const QString kMtaStsMode = QStringLiteral("MtaStsMode");           // "testing"
inline const QString kAcmeDirectory = QStringLiteral("AcmeDirectory");     // empty: off
inline const QString kAcmeEmail = QStringLiteral("AcmeEmail");             // empty
inline const QString kAcmeTrustFile = QStringLiteral("AcmeTrustFile");     // empty

inline const QString kRemoteIp = QStringLiteral("RemoteIP");
inline const QString kWebSite = QStringLiteral("WebSite");
inline const QString kProxy = QStringLiteral("Proxy");
inline const QString kUserName = QStringLiteral("UserName");
inline const QString kPassword = QStringLiteral("Password");

// The persisted lists: section, entry and size limit of each.
struct ListKey
{
    // The store section that holds the list's blob.
    QString section;
    // The entry within that section that holds the blob.
    QString entry;
    // This is passed to LoadStringArray as the size limit when the list is read.
    int sizeLimit;
};
// Two lists use the entry "Rules"; their different sections keep them apart.
inline const ListKey kBlockedSenders{QStringLiteral("BlockMailFrom"), QStringLiteral("Rules"), 4096};
inline const ListKey kLocalDomains{QStringLiteral("Domains"), QStringLiteral("Extensions"), 8192};
inline const ListKey kForwardRules{QStringLiteral("ForwardRules"), QStringLiteral("Rules"), 8192};
inline const ListKey kPredefinedServers{QStringLiteral("Relay"), QStringLiteral("MxRecords"), 8192};
// These match the section and entry that LoadIpFilter documents, but CLiveConfig::LoadFrom reads
// the filter through LoadIpFilter, not through this key.
inline const ListKey kIpFilter{QStringLiteral("IpFilter"), QStringLiteral("Addresses"), 4096};
// The same section also holds ExactPasswords next to the Users blob.
inline const ListKey kUserAccounts{QStringLiteral("UserAccounts"), QStringLiteral("Users"), 4096};
// In the section of the accounts: the names of the accounts whose passwords are compared
// exactly, separated by blanks (account names hold none).
inline const QString kExactPasswords = QStringLiteral("ExactPasswords");
} // namespace Keys

namespace Defaults {
// CLiveConfig::LoadFrom passes these with the matching keys, and CLiveConfig's field initializers
// repeat the numbers for the time before the first load.
inline constexpr int kPort = 110;
inline constexpr int kSmtpPort = 25;
inline constexpr bool kAutoStart = true;
inline const QString kServerId = QStringLiteral("Larkspan Mail Server SMTP (1.0.0.0)");
inline constexpr int kMaxLogEntries = 500;
// kLogNone.
inline constexpr int kLogLevel = 0;
inline constexpr int kConnectionsLimit = 20;
inline constexpr int kTimeout = 90;
inline constexpr bool kAuthLocal = false;
inline constexpr bool kAuthRemote = true;
inline const QString kCatchAllAccount = QStringLiteral("admin");
inline constexpr bool kRelayMessages = false;
inline constexpr int kMaxRecipients = 0;
inline constexpr int kRelayTimeout = 30;
inline constexpr int kScanInterval = 60;
inline constexpr int kQueueLifetime = 72;
inline constexpr int kDelayWarningHours = 4;
// kIpFilterOff: every address is admitted and the list is not consulted.
inline constexpr int kIpFilterMode = 0;
inline constexpr int kSmtpsPort = 0;
inline constexpr int kPop3sPort = 0;
inline constexpr int kImapPort = 0;
inline constexpr int kImapsPort = 0;
inline constexpr bool kAuthRequiresTls = false;
inline constexpr int kMaxMessageSize = 0;
inline constexpr int kMaxConnectionsPerAddress = 10;   // 0: no cap
inline constexpr int kTlsHandshakeTimeout = 10;
// The IPv4 loopback range and the IPv6 loopback address, separated by a comma, the same text the
// key's comment gives.
inline const QString kTrustedNetworks = QStringLiteral("127.0.0.0/8, ::1");
inline constexpr bool kGreylisting = false;
inline constexpr bool kDeferOnDnsError = false;
inline constexpr int kHttpPort = 0;
inline constexpr int kHttpsPort = 0;
inline const QString kMtaStsMode = QStringLiteral("testing");
inline const QString kWebSite = QStringLiteral("http://checkip.amazonaws.com/");

// The user's home folder followed by "/Mailboxes/".
QString MailFolder();
// The host name the system reports.
QString HostName();
} // namespace Defaults
