/*
 * Gives each session thread of this kind a POP3 connection.
 */
#include "pop3/pop3_thread.h"

#include "pop3/pop3_connection.h"

std::unique_ptr<CSessionConnection> CPop3Thread::CreateConnection()
{
    return std::make_unique<CPop3Connection>(this, Package());
}
