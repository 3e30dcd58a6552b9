// The documents mail clients read to set themselves up, built from the services that are on:
// Thunderbird's autoconfig (config-v1.1.xml), Microsoft's autodiscover in its POX form, an
// Apple configuration profile, and the MTA-STS policy (RFC 8461) that other mail servers read.
// Every document names "HostName" and the real ports; a plain port appears with STARTTLS when
// the server has a certificate, and not at all when logins need TLS and it has none.
//
// Thread use: pure functions, any thread.
#pragma once

#include "web/web_setup.h"

#include <QByteArray>
#include <QList>
#include <QString>

enum class EMailProtocol { Imap, Pop3, Smtp };
enum class ESocketType { Plain, StartTls, ImplicitTls };

struct SOfferedService
{
    EMailProtocol protocol;
    int port;
    ESocketType socket;
};

// The services a client may use, best first within each protocol (implicit TLS before
// STARTTLS, RFC 8314 section 3), IMAP before POP3.
QList<SOfferedService> OfferedServices(const SWebSetup& setup);

// The domain a document is for: that of `address` when it has one, else the request's host
// name without "autoconfig.", "autodiscover." or "mta-sts.", else the first local domain.
QString DocumentDomain(const SWebSetup& setup, const QString& address, const QString& host);

// Thunderbird's autoconfig. `address` may be empty: the user name is then the client's
// placeholder for the address's local part.
QByteArray AutoconfigXml(const SWebSetup& setup, const QString& domain, const QString& address);
// The address an autodiscover request asks about (its EMailAddress), or an empty string.
QString AutodiscoverAddress(const QByteArray& requestBody);
QByteArray AutodiscoverXml(const SWebSetup& setup, const QString& address);
// An unsigned profile with one mail account; the device asks for the password.
QByteArray AppleProfile(const SWebSetup& setup, const QString& address);
// The policy file of RFC 8461, section 3.2.
QByteArray MtaStsPolicy(const SWebSetup& setup);
