// The thread of one SMTP session.
#pragma once

#include "core/session_thread.h"

class CSmtpThread : public CSessionThread
{
    Q_OBJECT
public:
    using CSessionThread::CSessionThread;
    const char* Protocol() const override { return "SMTP"; }

protected:
    std::unique_ptr<CSessionConnection> CreateConnection() override;
};
