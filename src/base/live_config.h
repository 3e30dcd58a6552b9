// The live configuration of a running server: every setting and list that the engine and the
// sessions read after start-up. The console edits it (and writes the store at once); the engine
// copies the lists into each session at accept time and into the relay thread at its start.
//
// Thread use: written on the main thread. "Timeout", "ConnectionsLimit" and "MailFolder" are
// read live by session threads, so every field is atomic or guarded by the object's lock.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>

class CSettingsStore;

class CLiveConfig
{
public:
    // Reads every scalar setting in start-up order and every list blob.
    void LoadFrom(const CSettingsStore& store);

    std::atomic<int> port{110};
    std::atomic<int> smtpPort{25};
    std::atomic<bool> autoStart{true};
    std::atomic<int> maxLogEntries{500};
    std::atomic<int> logLevel{0};
    std::atomic<int> connectionsLimit{20};
    std::atomic<int> timeout{90};
    std::atomic<bool> authLocal{false};
    std::atomic<bool> authRemote{true};
    std::atomic<bool> relayMessages{false};
    std::atomic<int> relayTimeout{30};
    std::atomic<int> maxRecipients{0};
    std::atomic<int> ipFilterMode{0};
    std::atomic<int> smtpsPort{0};
    std::atomic<int> pop3sPort{0};
    std::atomic<int> imapPort{0};    // 0: no IMAP listener
    std::atomic<int> imapsPort{0};
    std::atomic<bool> authRequiresTls{false};
    std::atomic<int> maxMessageSize{0};
    std::atomic<int> maxConnectionsPerAddress{10};
    std::atomic<int> tlsHandshakeTimeout{10};
    std::atomic<bool> greylisting{false};
    std::atomic<bool> deferOnDnsError{false};
    std::atomic<int> httpPort{0};
    std::atomic<int> httpsPort{0};

    // Texts and lists: copies in and out under the lock.
    QString MailFolder() const;
    void SetMailFolder(const QString& value);
    QString ServerId() const;
    void SetServerId(const QString& value);
    QString LogPath() const;
    void SetLogPath(const QString& value);
    QString HostName() const;
    void SetHostName(const QString& value);
    QString DnsServer() const;
    void SetDnsServer(const QString& value);
    QString TlsCertificate() const;
    void SetTlsCertificate(const QString& value);
    QString TlsPrivateKey() const;
    void SetTlsPrivateKey(const QString& value);
    QString TrustedNetworks() const;
    void SetTrustedNetworks(const QString& value);
    QString DnsBlockLists() const;
    void SetDnsBlockLists(const QString& value);
    QString RspamdUrl() const;
    void SetRspamdUrl(const QString& value);

    QStringList BlockedSenders() const;
    void SetBlockedSenders(const QStringList& value);
    QStringList LocalDomains() const;
    void SetLocalDomains(const QStringList& value);
    QStringList ForwardRules() const;
    void SetForwardRules(const QStringList& value);
    QStringList PredefinedServers() const;
    void SetPredefinedServers(const QStringList& value);
    QStringList IpFilter() const;
    void SetIpFilter(const QStringList& value);

private:
    mutable QMutex m_lock;
    QString m_mailFolder;
    QString m_serverId;
    QString m_logPath;
    QString m_hostName;
    QString m_dnsServer;
    QString m_tlsCertificate;
    QString m_tlsPrivateKey;
    QString m_trustedNetworks;
    QString m_dnsBlockLists;
    QString m_rspamdUrl;
    QStringList m_blockedSenders;
    QStringList m_localDomains;
    QStringList m_forwardRules;
    QStringList m_predefinedServers;
    QStringList m_ipFilter;
};
