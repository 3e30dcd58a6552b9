/*
 * Builds the documents mail clients fetch to set themselves up, and the MTA-STS policy.
 * OfferedServices turns the setup's ports and TLS state into a list of services, and every client
 * document is built by walking that list. As a result, Thunderbird, Outlook and Apple devices are
 * all given the same ports. The functions keep no state. Every value taken from the address or the
 * setup passes through Escape before it goes into XML.
 */
#include "web/client_setup.h"

#include <QUuid>
#include <QXmlStreamReader>

#include <algorithm>

namespace {
QByteArray Escape(const QString& text)
{
    // Escapes <, >, & and the double quote. That is enough for element text and for the
    // double-quoted attributes written here.
    return text.toHtmlEscaped().toUtf8();
}

QString LocalPart(const QString& address)
{
    // The last '@' splits the address, so "a@b@c" gives "a@b". Text with no '@' is returned whole.
    const qsizetype at = address.lastIndexOf(u'@');
    return at < 0 ? address : address.left(at);
}

// One protocol's plain and implicit-TLS ports as offered.
void Offer(QList<SOfferedService>* out, const SWebSetup& setup, EMailProtocol protocol,
           int plainPort, int tlsPort)
{
    // A port of 0 means the service is off. An implicit-TLS port is offered only when the server
    // has TLS. Example: with TLS on, IMAP 143 and IMAPS 993, this gives 993 ImplicitTls and then
    // 143 StartTls.
    if (tlsPort != 0 && setup.tls)
        out->append({protocol, tlsPort, ESocketType::ImplicitTls});
    if (plainPort == 0)
        return;
    // A plain port is upgraded to STARTTLS when there is TLS. Without TLS it stays plain, unless
    // logins need TLS; then it is left out entirely, because no login could succeed on it.
    if (setup.tls)
        out->append({protocol, plainPort, ESocketType::StartTls});
    else if (!setup.authRequiresTls)
        out->append({protocol, plainPort, ESocketType::Plain});
}

const char* ProtocolName(EMailProtocol protocol)
{
    switch (protocol) {
    case EMailProtocol::Imap: return "imap";
    case EMailProtocol::Pop3: return "pop3";
    case EMailProtocol::Smtp: return "smtp";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

const char* AutoconfigSocket(ESocketType socket)
{
    switch (socket) {
    case ESocketType::Plain: return "plain";
    case ESocketType::StartTls: return "STARTTLS";
    // Autoconfig's "SSL" means TLS from the first byte, in contrast to "STARTTLS".
    case ESocketType::ImplicitTls: return "SSL";
    }
    return "";
}
} // namespace

QList<SOfferedService> OfferedServices(const SWebSetup& setup)
{
    QList<SOfferedService> services;
    // The call order fixes the list order of IMAP, POP3, then SMTP. AppleProfile relies on this to
    // choose IMAP over POP3.
    Offer(&services, setup, EMailProtocol::Imap, setup.imapPort, setup.imapsPort);
    Offer(&services, setup, EMailProtocol::Pop3, setup.pop3Port, setup.pop3sPort);
    Offer(&services, setup, EMailProtocol::Smtp, setup.smtpPort, setup.smtpsPort);
    return services;
}

QString DocumentDomain(const SWebSetup& setup, const QString& address, const QString& host)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at >= 0 && at + 1 < address.size())
        return address.mid(at + 1).toLower();
    // Drops any port. Example: "Autoconfig.Example.org:8080" becomes "autoconfig.example.org",
    // which becomes "example.org" when that is a local domain.
    QString name = host.section(u':', 0, 0).toLower();
    for (const char* prefix : {"autoconfig.", "autodiscover.", "mta-sts."}) {
        if (name.startsWith(QLatin1String(prefix))) {
            name = name.mid(int(qstrlen(prefix)));
            if (setup.localDomains.contains(name, Qt::CaseInsensitive))
                return name;
        }
    }
    // A host with no known prefix, or one whose rest is not local, falls back to the first local
    // domain. When there are none, the host name is used.
    return setup.localDomains.isEmpty() ? setup.hostName.toLower()
                                        : setup.localDomains.first().toLower();
}

QByteArray AutoconfigXml(const SWebSetup& setup, const QString& domain, const QString& address)
{
    // The user name is the account name, which is the address's local part here.
    const QByteArray user = address.isEmpty() ? QByteArray("%EMAILLOCALPART%")
                                              : Escape(LocalPart(address));
    // The short name is the domain's first label, so "example.org" gives "example".
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<clientConfig version=\"1.1\">\n"
                     "  <emailProvider id=\"" + Escape(domain) + "\">\n"
                     "    <domain>" + Escape(domain) + "</domain>\n"
                     "    <displayName>" + Escape(domain) + "</displayName>\n"
                     "    <displayShortName>" + Escape(domain.section(u'.', 0, 0)) + "</displayShortName>\n";
    // Each offered service becomes its own server element, in list order. SMTP is outgoing and the
    // other protocols are incoming.
    for (const SOfferedService& service : OfferedServices(setup)) {
        const QByteArray element = service.protocol == EMailProtocol::Smtp ? "outgoingServer"
                                                                            : "incomingServer";
        xml += "    <" + element + " type=\"" + ProtocolName(service.protocol) + "\">\n"
               "      <hostname>" + Escape(setup.hostName) + "</hostname>\n"
               "      <port>" + QByteArray::number(service.port) + "</port>\n"
               "      <socketType>" + AutoconfigSocket(service.socket) + "</socketType>\n"
               "      <authentication>password-cleartext</authentication>\n"
               "      <username>" + user + "</username>\n"
               "    </" + element + ">\n";
    }
    xml += "  </emailProvider>\n</clientConfig>\n";
    return xml;
}

QString AutodiscoverAddress(const QByteArray& requestBody)
{
    // name() is the local name, so an EMailAddress element in any namespace is accepted. Malformed
    // XML sets an error, atEnd() then turns true, and the result is empty.
    QXmlStreamReader reader(requestBody);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name() == QLatin1String("EMailAddress"))
            return reader.readElementText().trimmed();
    }
    return QString();
}

QByteArray AutodiscoverXml(const SWebSetup& setup, const QString& address)
{
    // Only the opening and closing of the document are fixed text. Each offered service adds one
    // Protocol block.
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\">\n"
        "  <Response xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a\">\n"
        "    <Account>\n"
        "      <AccountType>email</AccountType>\n"
        "      <Action>settings</Action>\n";
    // The login name is the local part of the address. For IMAP this gives a Type of "IMAP".
    for (const SOfferedService& service : OfferedServices(setup)) {
        xml += "      <Protocol>\n"
               "        <Type>" + QByteArray(ProtocolName(service.protocol)).toUpper() + "</Type>\n"
               "        <Server>" + Escape(setup.hostName) + "</Server>\n"
               "        <Port>" + QByteArray::number(service.port) + "</Port>\n"
               "        <LoginName>" + Escape(LocalPart(address)) + "</LoginName>\n"
               "        <DomainRequired>off</DomainRequired>\n"
               "        <SPA>off</SPA>\n";
        // Outlook reads <Encryption>TLS</Encryption> as STARTTLS, so an implicit-TLS port says
        // only SSL on.
        switch (service.socket) {
        case ESocketType::ImplicitTls:
            xml += "        <SSL>on</SSL>\n";
            break;
        case ESocketType::StartTls:
            xml += "        <SSL>on</SSL>\n        <Encryption>TLS</Encryption>\n";
            break;
        case ESocketType::Plain:
            xml += "        <SSL>off</SSL>\n";
            break;
        }
        xml += "        <AuthRequired>on</AuthRequired>\n"
               "      </Protocol>\n";
    }
    xml += "    </Account>\n  </Response>\n</Autodiscover>\n";
    return xml;
}

namespace {
QByteArray PlistString(const char* key, const QString& value)
{
    // The six-space indent puts these keys inside the account dictionary of PayloadContent.
    return QByteArray("      <key>") + key + "</key>\n      <string>" + Escape(value) + "</string>\n";
}

QByteArray PlistInteger(const char* key, int value)
{
    return QByteArray("      <key>") + key + "</key>\n      <integer>" + QByteArray::number(value)
           + "</integer>\n";
}

QByteArray PlistBool(const char* key, bool value)
{
    return QByteArray("      <key>") + key + "</key>\n      " + (value ? "<true/>" : "<false/>") + "\n";
}

// The same identity for the same address and server, so that a profile fetched again replaces
// the one installed before instead of adding a second account.
QString StableUuid(const QString& name)
{
    // Version-5 UUIDs are name-based, so equal input text always yields the same UUID.
    static const QUuid kNamespace = QUuid::fromString(u"{6ba7b811-9dad-11d1-80b4-00c04fd430c8}");
    return QUuid::createUuidV5(kNamespace, name).toString(QUuid::WithoutBraces).toUpper();
}
} // namespace

QByteArray AppleProfile(const SWebSetup& setup, const QString& address)
{
    // One incoming and one outgoing server: the best of each.
    const QList<SOfferedService> services = OfferedServices(setup);
    // Both pointers point into `services`, which lives until the function returns.
    const SOfferedService* incoming = nullptr;
    const SOfferedService* outgoing = nullptr;
    // The first SMTP service and the first non-SMTP service are taken. Given the list order, this
    // prefers implicit TLS, and IMAP over POP3.
    for (const SOfferedService& service : services) {
        if (service.protocol == EMailProtocol::Smtp) {
            if (!outgoing)
                outgoing = &service;
        } else if (!incoming) {
            incoming = &service;
        }
    }
    // The host name is reversed into a reverse-DNS identifier. Example: "mail.example.org" gives
    // "org.example.mail.mail".
    QStringList labels = setup.hostName.toLower().split(u'.');
    std::reverse(labels.begin(), labels.end());
    const QString identifier = labels.join(u'.') + QStringLiteral(".mail");
    const QString user = LocalPart(address);
    QByteArray account = PlistString("PayloadType", QStringLiteral("com.apple.mail.managed"))
                         + PlistInteger("PayloadVersion", 1)
                         + PlistString("PayloadIdentifier", identifier + QStringLiteral(".account"))
                         + PlistString("PayloadUUID", StableUuid(QStringLiteral("account:") + address + u'@' + setup.hostName))
                         + PlistString("PayloadDisplayName", address)
                         + PlistString("EmailAccountDescription", address)
                         + PlistString("EmailAddress", address);
    // When no incoming or no outgoing service is offered, the keys for that side are left out of
    // the account.
    if (incoming) {
        account += PlistString("EmailAccountType", incoming->protocol == EMailProtocol::Imap
                                                       ? QStringLiteral("EmailTypeIMAP")
                                                       : QStringLiteral("EmailTypePOP"))
                   + PlistString("IncomingMailServerHostName", setup.hostName)
                   + PlistInteger("IncomingMailServerPortNumber", incoming->port)
                   + PlistBool("IncomingMailServerUseSSL", incoming->socket != ESocketType::Plain)
                   + PlistString("IncomingMailServerAuthentication", QStringLiteral("EmailAuthPassword"))
                   + PlistString("IncomingMailServerUsername", user);
    }
    if (outgoing) {
        account += PlistString("OutgoingMailServerHostName", setup.hostName)
                   + PlistInteger("OutgoingMailServerPortNumber", outgoing->port)
                   + PlistBool("OutgoingMailServerUseSSL", outgoing->socket != ESocketType::Plain)
                   + PlistString("OutgoingMailServerAuthentication", QStringLiteral("EmailAuthPassword"))
                   + PlistString("OutgoingMailServerUsername", user)
                   + PlistBool("OutgoingPasswordSameAsIncomingPassword", true);
    }
    // The account dictionary is the single element of PayloadContent. The keys after it describe
    // the profile as a whole.
    QByteArray plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "  <key>PayloadContent</key>\n  <array>\n    <dict>\n" + account + "    </dict>\n  </array>\n";
    account.clear();
    plist += QByteArray("  <key>PayloadType</key>\n  <string>Configuration</string>\n"
                        "  <key>PayloadVersion</key>\n  <integer>1</integer>\n")
             + "  <key>PayloadIdentifier</key>\n  <string>" + Escape(identifier) + "</string>\n"
             + "  <key>PayloadUUID</key>\n  <string>"
             + StableUuid(QStringLiteral("profile:") + address + u'@' + setup.hostName).toLatin1() + "</string>\n"
             + "  <key>PayloadDisplayName</key>\n  <string>" + Escape(address) + "</string>\n"
             + "</dict>\n</plist>\n";
    return plist;
}

QByteArray MtaStsPolicy(const SWebSetup& setup)
{
    // RFC 8461, section 3.2: CRLF lines; a week's max_age.
    const QByteArray mode = setup.mtaStsMode == u"enforce" ? "enforce" : "testing";
    // There is one mx line: the host name in lower case. 604800 seconds is 7 × 86400.
    return "version: STSv1\r\nmode: " + mode + "\r\nmx: " + setup.hostName.toLower().toUtf8()
           + "\r\nmax_age: 604800\r\n";
}
