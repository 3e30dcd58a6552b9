/*
 * Creates the connection on the session thread, runs the event loop only when the start leaves the
 * session going, and always finishes it.
 */
#include "net/session_thread.h"

#include "net/session_connection.h"

#include <unistd.h>

void CSessionThread::run()
{
    std::unique_ptr<CSessionConnection> connection = CreateConnection();
    if (connection->Start() && !connection->IsEnding() && !isInterruptionRequested())
        exec();
    connection->Finish();
}
