// The thread of one IMAP session.
#pragma once

#include "net/session_thread.h"

class CImapThread : public CSessionThread
{
    Q_OBJECT
public:
    using CSessionThread::CSessionThread;
    const char* Protocol() const override { return "IMAP"; }

protected:
    std::unique_ptr<CSessionConnection> CreateConnection() override;
};
