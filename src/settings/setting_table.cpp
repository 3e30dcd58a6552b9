/*
 * Defines every scalar setting once: its section and key, its type and allowed range, when a
 * change takes effect, a function that gives its default, how it reaches the live configuration,
 * and the check its text must pass. The table is built on first use and kept for the program's
 * whole life, so FindSetting can hand out pointers into it. A name is either a bare key of the
 * main settings section or "section/key"; FindSetting parses either form without regard to case,
 * and Name builds it back. EffectText turns an EEffect into the sentence shown with a change.
 */
#include "settings/setting_table.h"

#include "settings/entry_rules.h"
#include "base/setting_keys.h"

#include <QDir>
#include <QHostAddress>
#include <QUrl>

#include <limits>

namespace {

QString Number(int value) { return QString::number(value); }
// Integers and flags are kept as text, and a flag is "1" or "0".
QString Flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// Example: "" and "mail" are refused and "/var/mail" passes; only the form of the path is checked,
// and the folder itself is not looked at.
QString CheckMailFolder(const QString& value)
{
    if (value.isEmpty())
        return QStringLiteral("The mail folder cannot be empty.");
    // The daemon runs from any working folder; a relative path would move with it.
    if (QDir::isRelativePath(value))
        return QStringLiteral("The mail folder '%1' must be an absolute path.").arg(value);
    return QString();
}

// Unlike the mail folder, an empty log path is accepted.
QString CheckLogPath(const QString& value)
{
    if (!value.isEmpty() && QDir::isRelativePath(value))
        return QStringLiteral("The log folder '%1' must be an absolute path.").arg(value);
    return QString();
}

QString CheckHostName(const QString& value)
{
    return CheckDomainName(value, QStringLiteral("host name"));
}

QString CheckDnsServer(const QString& value)
{
    // Empty: the first name server of /etc/resolv.conf.
    return value.isEmpty() ? QString() : CheckHostAndPort(value, QStringLiteral("DNS server"));
}

QString CheckWebSite(const QString& value)
{
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https")
        || url.host().isEmpty())
        return QStringLiteral("The web site '%1' must be an http:// or https:// address.")
            .arg(value);
    return QString();
}

QString CheckTrustedNetworks(const QString& value)
{
    // Comma-separated addresses and CIDR ranges, IPv4 or IPv6; empty trusts no network.
    for (const QString& part : value.split(u',')) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        const bool ok = entry.contains(u'/') ? QHostAddress::parseSubnet(entry).second >= 0
                                             : !QHostAddress(entry).isNull();
        if (!ok)
            return QStringLiteral("The trusted network '%1' is neither an address nor a range "
                                  "such as 192.0.2.0/24.").arg(entry);
    }
    return QString();
}

// Each comma-separated zone must be a domain name; empty pieces are skipped and the first bad
// zone's message is returned.
QString CheckDnsBlockLists(const QString& value)
{
    for (const QString& part : value.split(u',')) {
        const QString zone = part.trimmed();
        if (zone.isEmpty())
            continue;
        const QString error = CheckDomainName(zone, QStringLiteral("block list zone"));
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QString CheckRspamdUrl(const QString& value)
{
    if (value.isEmpty())
        return QString();
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.host().isEmpty())
        return QStringLiteral("The spam filter address '%1' must be an http:// address, "
                              "such as http://127.0.0.1:11333.").arg(value);
    return QString();
}

QString CheckTlsFile(const QString& value)
{
    // Empty: the certificate the server makes for itself beside its settings.
    if (!value.isEmpty() && QDir::isRelativePath(value))
        return QStringLiteral("The file '%1' must be given with an absolute path.").arg(value);
    return QString();
}

QString CheckMtaStsMode(const QString& value)
{
    // Compared exactly, so "Enforce" with a capital letter is refused.
    if (value != u"testing" && value != u"enforce")
        return QStringLiteral("The MTA-STS mode must be \"testing\" or \"enforce\".");
    return QString();
}

// Reuses CheckWebSite for the test but replaces its message, so that the text names the ACME
// directory.
QString CheckAcmeDirectory(const QString& value)
{
    // Empty: no certificate is requested.
    if (value.isEmpty() || CheckWebSite(value).isEmpty())
        return QString();
    return QStringLiteral("The ACME directory '%1' must be an http:// or https:// address.")
        .arg(value);
}

QString CheckAcmeEmail(const QString& value)
{
    if (!value.isEmpty() && (value.count(u'@') != 1 || value.startsWith(u'@') || value.endsWith(u'@')
                             || value.contains(u' ')))
        return QStringLiteral("The address '%1' is not an e-mail address.").arg(value);
    return QString();
}

constexpr int kMaxPort = 65535;

// Positions in each row: section, key, type, lowest and highest value, effect and default. Integer
// rows then name a CLiveConfig member. Flag rows leave that position empty and name a member in
// the next one. Text rows leave both empty and name a setter, followed by their check. Rows that
// end early, such as CatchAllAccount and the rows of the second section, fill none of these
// positions.
QList<SSettingInfo> BuildTable()
{
    using T = ESettingType;
    using E = EEffect;
    using C = CLiveConfig;
    // s is the main section, whose keys are named bare; rows in r are named with their section, as
    // Name shows.
    const QString s = Keys::kSettings;
    const QString r = Keys::kRemoteIp;
    // The two main ports start at 1, so unlike the TLS, IMAP and web ports they cannot be set to
    // 0. MaxMessageSize may reach the largest int, and 0 there means no limit.
    QList<SSettingInfo> table{
        {s, Keys::kPort, T::Integer, 1, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kPort); }, &C::port},
        {s, Keys::kSmtpPort, T::Integer, 1, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kSmtpPort); }, &C::smtpPort},
        {s, Keys::kMailFolder, T::Text, 0, 0, E::AtOnce, &Defaults::MailFolder, nullptr, nullptr,
         &C::SetMailFolder, &CheckMailFolder},
        {s, Keys::kAutoStart, T::Flag, 0, 1, E::NextProgramStart,
         [] { return Flag(Defaults::kAutoStart); }, nullptr, &C::autoStart},
        {s, Keys::kServerId, T::Text, 0, 0, E::NewConnections, [] { return Defaults::kServerId; },
         nullptr, nullptr, &C::SetServerId},
        {s, Keys::kMaxLogEntries, T::Integer, 1, 1000000, E::AtOnce,
         [] { return Number(Defaults::kMaxLogEntries); }, &C::maxLogEntries},
        {s, Keys::kLogLevel, T::Integer, 0, 3, E::AtOnce,
         [] { return Number(Defaults::kLogLevel); }, &C::logLevel},
        {s, Keys::kLogPath, T::Text, 0, 0, E::AtOnce, [] { return QString(); }, nullptr, nullptr,
         &C::SetLogPath, &CheckLogPath},
        {s, Keys::kConnectionsLimit, T::Integer, 1, 10000, E::NewConnections,
         [] { return Number(Defaults::kConnectionsLimit); }, &C::connectionsLimit},
        {s, Keys::kTimeout, T::Integer, 1, 86400, E::AtOnce,
         [] { return Number(Defaults::kTimeout); }, &C::timeout},
        {s, Keys::kAuthLocal, T::Flag, 0, 1, E::NewConnections,
         [] { return Flag(Defaults::kAuthLocal); }, nullptr, &C::authLocal},
        {s, Keys::kAuthRemote, T::Flag, 0, 1, E::NewConnections,
         [] { return Flag(Defaults::kAuthRemote); }, nullptr, &C::authRemote},
        {s, Keys::kCatchAllAccount, T::Text, 0, 0, E::AtOnce,
         [] { return Defaults::kCatchAllAccount; }},
        {s, Keys::kRelayMessages, T::Flag, 0, 1, E::AtOnce,
         [] { return Flag(Defaults::kRelayMessages); }, nullptr, &C::relayMessages},
        {s, Keys::kHostName, T::Text, 0, 0, E::NextRelayStart, &Defaults::HostName, nullptr,
         nullptr, &C::SetHostName, &CheckHostName},
        {s, Keys::kDnsServer, T::Text, 0, 0, E::NextRelayStart, [] { return QString(); }, nullptr,
         nullptr, &C::SetDnsServer, &CheckDnsServer},
        {s, Keys::kMaxRecipients, T::Integer, 0, 10000, E::NextRelayStart,
         [] { return Number(Defaults::kMaxRecipients); }, &C::maxRecipients},
        {s, Keys::kRelayTimeout, T::Integer, 1, 3600, E::NextRelayStart,
         [] { return Number(Defaults::kRelayTimeout); }, &C::relayTimeout},
        {s, Keys::kScanInterval, T::Integer, 1, 86400, E::NextRelayStart,
         [] { return Number(Defaults::kScanInterval); }},
        // Hours; a message is kept for at most 30 days, and the warning cannot come later.
        {s, Keys::kQueueLifetime, T::Integer, 1, 720, E::NextRelayStart,
         [] { return Number(Defaults::kQueueLifetime); }},
        {s, Keys::kDelayWarningHours, T::Integer, 0, 720, E::NextRelayStart,
         [] { return Number(Defaults::kDelayWarningHours); }},
        {s, Keys::kIpFilterMode, T::Integer, 0, 2, E::NewConnections,
         [] { return Number(Defaults::kIpFilterMode); }, &C::ipFilterMode},
        // 0 leaves the implicit TLS port closed.
        {s, Keys::kSmtpsPort, T::Integer, 0, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kSmtpsPort); }, &C::smtpsPort},
        {s, Keys::kPop3sPort, T::Integer, 0, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kPop3sPort); }, &C::pop3sPort},
        // IMAP, plain (with STARTTLS) and implicit TLS; 0 leaves the port closed.
        {s, Keys::kImapPort, T::Integer, 0, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kImapPort); }, &C::imapPort},
        {s, Keys::kImapsPort, T::Integer, 0, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kImapsPort); }, &C::imapsPort},
        // The certificate is read at each start, at each reload that finds its files changed,
        // and when a running server is given a new path: sessions accepted afterwards use it.
        {s, Keys::kTlsCertificate, T::Text, 0, 0, E::NewConnections, [] { return QString(); },
         nullptr, nullptr, &C::SetTlsCertificate, &CheckTlsFile},
        {s, Keys::kTlsPrivateKey, T::Text, 0, 0, E::NewConnections, [] { return QString(); },
         nullptr, nullptr, &C::SetTlsPrivateKey, &CheckTlsFile},
        {s, Keys::kAuthRequiresTls, T::Flag, 0, 1, E::NewConnections,
         [] { return Flag(Defaults::kAuthRequiresTls); }, nullptr, &C::authRequiresTls},
        // Bytes; 0: no limit.
        {s, Keys::kMaxMessageSize, T::Integer, 0, std::numeric_limits<int>::max(),
         E::NewConnections, [] { return Number(Defaults::kMaxMessageSize); }, &C::maxMessageSize},
        // 0: no cap. Checked at accept, with "ConnectionsLimit", on every port.
        {s, Keys::kMaxConnectionsPerAddress, T::Integer, 0, 10000, E::NewConnections,
         [] { return Number(Defaults::kMaxConnectionsPerAddress); }, &C::maxConnectionsPerAddress},
        // Seconds a client of "SmtpsPort", "Pop3sPort", STARTTLS or STLS has for its handshake.
        {s, Keys::kTlsHandshakeTimeout, T::Integer, 1, 3600, E::NewConnections,
         [] { return Number(Defaults::kTlsHandshakeTimeout); }, &C::tlsHandshakeTimeout},
        // The checks of mail from unauthenticated clients outside the trusted networks.
        {s, Keys::kTrustedNetworks, T::Text, 0, 0, E::NewConnections,
         [] { return Defaults::kTrustedNetworks; }, nullptr, nullptr, &C::SetTrustedNetworks,
         &CheckTrustedNetworks},
        {s, Keys::kDnsBlockLists, T::Text, 0, 0, E::NewConnections, [] { return QString(); },
         nullptr, nullptr, &C::SetDnsBlockLists, &CheckDnsBlockLists},
        {s, Keys::kGreylisting, T::Flag, 0, 1, E::NewConnections,
         [] { return Flag(Defaults::kGreylisting); }, nullptr, &C::greylisting},
        {s, Keys::kRspamdUrl, T::Text, 0, 0, E::NewConnections, [] { return QString(); }, nullptr,
         nullptr, &C::SetRspamdUrl, &CheckRspamdUrl},
        {s, Keys::kDeferOnDnsError, T::Flag, 0, 1, E::NewConnections,
         [] { return Flag(Defaults::kDeferOnDnsError); }, nullptr, &C::deferOnDnsError},
        // The web service: 0 leaves its port closed. The ACME client reads its settings when
        // the server starts.
        {s, Keys::kHttpPort, T::Integer, 0, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kHttpPort); }, &C::httpPort},
        {s, Keys::kHttpsPort, T::Integer, 0, kMaxPort, E::NextServerStart,
         [] { return Number(Defaults::kHttpsPort); }, &C::httpsPort},
        {s, Keys::kMtaStsMode, T::Text, 0, 0, E::NewConnections,
         [] { return Defaults::kMtaStsMode; }, nullptr, nullptr, nullptr, &CheckMtaStsMode},
        {s, Keys::kAcmeDirectory, T::Text, 0, 0, E::NextServerStart, [] { return QString(); },
         nullptr, nullptr, nullptr, &CheckAcmeDirectory},
        {s, Keys::kAcmeEmail, T::Text, 0, 0, E::NextServerStart, [] { return QString(); },
         nullptr, nullptr, nullptr, &CheckAcmeEmail},
        {s, Keys::kAcmeTrustFile, T::Text, 0, 0, E::NextServerStart, [] { return QString(); },
         nullptr, nullptr, nullptr, &CheckTlsFile},
        {s, Keys::kDisableXpLook, T::Flag, 0, 1, E::NextProgramStart, [] { return Flag(false); }},
        {s, Keys::kDisableXpMenu, T::Flag, 0, 1, E::NextProgramStart, [] { return Flag(false); }},
        {r, Keys::kWebSite, T::Text, 0, 0, E::AtOnce, [] { return Defaults::kWebSite; }, nullptr,
         nullptr, nullptr, &CheckWebSite},
        {r, Keys::kProxy, T::Text, 0, 0, E::AtOnce, [] { return QString(); }},
        {r, Keys::kUserName, T::Text, 0, 0, E::AtOnce, [] { return QString(); }},
        {r, Keys::kPassword, T::Secret, 0, 0, E::AtOnce, [] { return QString(); }},
    };
    // Called only from SettingTable's static initialiser.
    return table;
}

} // namespace

// Main-section settings are named by their key alone and the others as "section/key"; FindSetting
// accepts both forms back.
QString SSettingInfo::Name() const
{
    return section == Keys::kSettings ? key : section + u'/' + key;
}

const QList<SSettingInfo>& SettingTable()
{
    // A function-local static is built on the first call and, by C++ rules, only once even when
    // threads race; nothing changes it afterwards.
    static const QList<SSettingInfo> table = BuildTable();
    return table;
}

// A name without '/' is looked up in the main section; otherwise the text before the first '/' is
// the section and the rest is the key. Section and key are compared without regard to case, so an
// upper-cased key finds the same row as its stored spelling. The returned pointer stays valid for
// the program's life, and it is null when no row matches.
const SSettingInfo* FindSetting(const QString& name)
{
    QString section = Keys::kSettings;
    QString key = name;
    const qsizetype slash = name.indexOf(u'/');
    if (slash >= 0) {
        section = name.left(slash);
        key = name.mid(slash + 1);
    }
    for (const SSettingInfo& setting : SettingTable()) {
        if (setting.section.compare(section, Qt::CaseInsensitive) == 0
            && setting.key.compare(key, Qt::CaseInsensitive) == 0)
            return &setting;
    }
    return nullptr;
}

// Every enumerator returns from the switch; the final empty string is reached only by a value
// outside EEffect.
QString EffectText(EEffect effect)
{
    switch (effect) {
    case EEffect::AtOnce:
        return QStringLiteral("Takes effect at once.");
    case EEffect::NewConnections:
        return QStringLiteral("Takes effect for connections accepted from now on.");
    case EEffect::NextServerStart:
        return QStringLiteral("Takes effect at the next server start.");
    case EEffect::NextRelayStart:
        return QStringLiteral("Takes effect at the next relay start.");
    case EEffect::NextProgramStart:
        return QStringLiteral("Takes effect when the program starts next.");
    }
    return QString();
}

// One sentence for every setting, whatever its EEffect.
QString EffectWithoutServer()
{
    return QStringLiteral("Takes effect at the next reload or start.");
}
