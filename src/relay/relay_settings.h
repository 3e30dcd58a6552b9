// What the relay thread is given when it starts: copies of the settings and lists it needs, so
// that later changes on the console reach it only at its next start.
//
// Thread use: filled on the main thread, then read only by the relay thread.
#pragma once

#include <QString>
#include <QStringList>

struct SRelaySettings
{
    QString mailFolder;          // "MailFolder"; the queue and badmail folders lie under it
    QString heloName;            // "HostName", the argument of HELO
    QString dnsServer;           // "DNSServer", asked for MX records
    QStringList localDomains;    // "Domains": recipients there were served by local delivery
    QStringList predefinedServers;       // predefined mail servers (ParsePredefinedServer)
    QStringList blockedSenders;  // "BlockMailFrom": no delivery report goes to these senders
    int maxRecipients = 0;       // "MaxRecipients"; 0 means no limit
    int relayTimeout = 30;       // "RelayTimeout", seconds per reply line
    int queueLifetimeHours = 72; // "QueueLifetime": how long a message is retried (at least 1)
    int delayWarningHours = 4;   // "DelayWarningHours": when the sender hears of a delay; 0 never
    quint16 smtpPort = 25;       // port of mail hosts that name none of their own

    bool operator==(const SRelaySettings&) const = default;
};
