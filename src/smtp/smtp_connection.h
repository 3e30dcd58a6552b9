// The SMTP session on its connection.
#pragma once

#include "core/session_connection.h"

class CSmtpConnection : public CSessionConnection
{
    Q_OBJECT
public:
    using CSessionConnection::CSessionConnection;

protected:
    QByteArray Protocol() const override { return "SMTP"; }
    QByteArray Greeting() const override { return "220 Larkspan Mail Server"; }
    QByteArray TooManyUsersReply() const override { return "421 Service not available"; }
    QByteArray ForbiddenReply() const override { return "421 Service not available"; }
    void ProcessCommand() override;
};
