// The thread of one SMTP session: the engine creates it for an accepted SMTP connection, and
// on the new thread it creates the session's CSmtpConnection, which lives and dies there.
#pragma once

#include "net/session_thread.h"

class CSmtpThread : public CSessionThread
{
    Q_OBJECT
public:
    using CSessionThread::CSessionThread;
    const char* Protocol() const override { return "SMTP"; }

protected:
    // Runs on the session thread.
    std::unique_ptr<CSessionConnection> CreateConnection() override;
};
