// What the engine hands a new session thread before it runs: the connected socket, the host,
// and copies of the lists and flags the session needs. A later change in the console does not
// reach a session that has already started.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class CSessionHost;
class CTlsContext;

struct CSessionPackage
{
    CSessionHost* host = nullptr;
    int socket = -1;              // connected socket; the session owns and closes it
    QString clientAddress;        // the peer's address, as the accept gate admitted it

    QStringList ipFilter;
    int ipFilterMode = 0;

    // The server's TLS: offered (STARTTLS, STLS) when set; `implicitTls` for a connection on
    // "SmtpsPort" or "Pop3sPort", which starts with the handshake.
    std::shared_ptr<const CTlsContext> tls;
    bool implicitTls = false;
    // "AuthRequiresTls": no login without TLS.
    bool authRequiresTls = false;
    // "TlsHandshakeTimeout" in seconds.
    int tlsHandshakeTimeout = 10;

    // SMTP only.
    bool authLocal = false;
    bool authRemote = true;
    QStringList localDomains;
    QStringList forwardRules;
    QStringList blockedSenders;
    QString serverId;
    qint64 maxMessageSize = 0;    // "MaxMessageSize" in bytes; 0: no limit
};
