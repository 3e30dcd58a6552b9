#include "smtp/smtp_thread.h"

#include "smtp/smtp_connection.h"

namespace {
// A session needs little stack (its deepest path is a chain of messages pipelined in one
// receive). The C library keeps the stacks of ended threads for reuse only up to a fixed total,
// so with the default 8 MiB stacks a busy server would map and unmap a stack for every
// connection, and every unmap stops all cores to flush their address translations.
constexpr uint kSessionStackSize = 1024 * 1024;
} // namespace

CSmtpThread::CSmtpThread(const CSessionPackage& package) : CSessionThread(package)
{
    setStackSize(kSessionStackSize);
}

std::unique_ptr<CSessionConnection> CSmtpThread::CreateConnection()
{
    return std::make_unique<CSmtpConnection>(this, Package());
}
