/*
 * Creates the connection on the session thread, runs the event loop only after a successful Start,
 * then calls Finish.
 */
#include "core/session_thread.h"

#include "core/session_connection.h"

#include <unistd.h>

void CSessionThread::run()
{
    std::unique_ptr<CSessionConnection> connection = CreateConnection();
    if (connection->Start() && !connection->IsEnding() && !isInterruptionRequested())
        exec();
    connection->Finish();
}
