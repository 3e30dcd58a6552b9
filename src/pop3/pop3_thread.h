// The thread of one POP3 session.
#pragma once

#include "net/session_thread.h"

class CPop3Thread : public CSessionThread
{
    Q_OBJECT
public:
    using CSessionThread::CSessionThread;
    const char* Protocol() const override { return "POP3"; }

protected:
    std::unique_ptr<CSessionConnection> CreateConnection() override;
};
