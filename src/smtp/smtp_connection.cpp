#include "smtp/smtp_connection.h"

void CSmtpConnection::ProcessCommand()
{
    QByteArray verb, argument;
    if (!PrepareCommand(&verb, &argument))
        return;
    if (verb == "QUIT") {
        SendReply("221 Bye");
        EndSession();
        return;
    }
    SendReply("500 Command not implemented.");
}
