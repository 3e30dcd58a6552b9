#include "pop3/pop3_connection.h"

void CPop3Connection::ProcessCommand()
{
    QByteArray verb, argument;
    if (!PrepareCommand(&verb, &argument))
        return;
    if (verb == "QUIT") {
        SendReply("+OK session ended");
        EndSession();
        return;
    }
    SendReply("-ERR Command not valid in this state");
}
