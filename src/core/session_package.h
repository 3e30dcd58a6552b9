// What the engine hands a new session thread before it runs: the connected socket, the host,
// and copies of the lists and flags the session needs. A later change in the console does not
// reach a session that has already started.
#pragma once

#include <QString>
#include <QStringList>

class CSessionHost;

struct CSessionPackage
{
    CSessionHost* host = nullptr;
    int socket = -1;              // connected socket; the session owns and closes it

    QStringList ipFilter;
    int ipFilterMode = 0;

    // SMTP only.
    bool authLocal = false;
    bool authRemote = true;
    QStringList localDomains;
    QStringList forwardRules;
    QStringList blockedSenders;
    QString serverId;
};
