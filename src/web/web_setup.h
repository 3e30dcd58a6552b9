// What a web session is handed when its connection is accepted: the mail services as they
// listen now and the names they answer to, for the client set-up documents and the MTA-STS
// policy, and the ACME challenges open at the moment (shared, live).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class CAcmeChallenges;

struct SWebSetup
{
    QString hostName;            // "HostName": the server every document names
    QStringList localDomains;
    // The mail ports; 0 where the service is off.
    int smtpPort = 0;
    int smtpsPort = 0;
    int pop3Port = 0;
    int pop3sPort = 0;
    int imapPort = 0;
    int imapsPort = 0;
    bool tls = false;            // the server has a certificate: STARTTLS and STLS are offered
    bool authRequiresTls = false;
    QString mtaStsMode;          // "testing" or "enforce"
    std::shared_ptr<const CAcmeChallenges> challenges;
};
