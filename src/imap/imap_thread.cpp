/*
 * Makes each IMAP session thread serve its client through a CImapConnection.
 */
#include "imap/imap_thread.h"

#include "imap/imap_connection.h"

std::unique_ptr<CSessionConnection> CImapThread::CreateConnection()
{
    return std::make_unique<CImapConnection>(this, Package());
}
