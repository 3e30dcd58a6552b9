// A session thread: one per accepted SMTP or POP3 connection, with its own event loop. The
// engine creates it on the main thread with its package filled, registers it, then starts it;
// the connection object lives and dies on the new thread.
#pragma once

#include "net/session_package.h"

#include <QThread>
#include <memory>

class CSessionConnection;

class CSessionThread : public QThread
{
    Q_OBJECT
public:
    // A session needs little stack (its deepest path is a chain of commands pipelined in one
    // receive). The C library keeps the stacks of ended threads for reuse only up to a fixed
    // total, so with the default 8 MiB stacks a busy server would map and unmap a stack for
    // every connection, and every unmap stops all cores to flush their address translations.
    static constexpr uint kStackSize = 1024 * 1024;

    explicit CSessionThread(const CSessionPackage& package) : m_package(package)
    {
        setStackSize(kStackSize);
    }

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
