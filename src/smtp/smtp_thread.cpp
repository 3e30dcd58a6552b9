/*
 * Makes each SMTP session thread build its connection as a CSmtpConnection.
 */
#include "smtp/smtp_thread.h"

#include "smtp/smtp_connection.h"

std::unique_ptr<CSessionConnection> CSmtpThread::CreateConnection()
{
    return std::make_unique<CSmtpConnection>(this, Package());
}
