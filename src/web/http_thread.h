// The thread of one web session.
#pragma once

#include "net/session_thread.h"
#include "web/web_setup.h"

// A session thread whose connections are HTTP sessions, each handed the web setup this thread
// copied when it was made.
class CHttpThread : public CSessionThread
{
    Q_OBJECT
public:
    CHttpThread(const CSessionPackage& package, const SWebSetup& web)
        : CSessionThread(package), m_web(web)
    {
    }
    const char* Protocol() const override { return "HTTP"; }

protected:
    std::unique_ptr<CSessionConnection> CreateConnection() override;

private:
    SWebSetup m_web;
};
