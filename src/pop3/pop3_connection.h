// The POP3 session on its connection.
#pragma once

#include "core/session_connection.h"

class CPop3Connection : public CSessionConnection
{
    Q_OBJECT
public:
    using CSessionConnection::CSessionConnection;

protected:
    QByteArray Protocol() const override { return "POP3"; }
    QByteArray Greeting() const override { return "+OK Larkspan Mail Server ready"; }
    QByteArray TooManyUsersReply() const override { return "-ERR too many users"; }
    QByteArray ForbiddenReply() const override { return "-ERR forbidden"; }
    void ProcessCommand() override;
};
