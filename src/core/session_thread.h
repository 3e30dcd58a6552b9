// A session thread: one per accepted SMTP or POP3 connection, with its own event loop. The
// engine creates it on the main thread with its package filled, registers it, then starts it;
// the connection object lives and dies on the new thread.
#pragma once

#include "core/session_package.h"

#include <QThread>
#include <memory>

class CSessionConnection;

class CSessionThread : public QThread
{
    Q_OBJECT
public:
    explicit CSessionThread(const CSessionPackage& package) : m_package(package) {}

    const CSessionPackage& Package() const { return m_package; }
    virtual const char* Protocol() const = 0;

    // Asks the session to end soon (the program is ending); safe from any thread.
    void RequestStop()
    {
        requestInterruption();
        quit();
    }

protected:
    // Creates the protocol's connection on the session thread.
    virtual std::unique_ptr<CSessionConnection> CreateConnection() = 0;

    void run() override;

private:
    CSessionPackage m_package;
};
