/*
 * Gives each web session thread a CHttpConnection built from its package and web setup.
 */
#include "web/http_thread.h"

#include "web/http_connection.h"

std::unique_ptr<CSessionConnection> CHttpThread::CreateConnection()
{
    return std::make_unique<CHttpConnection>(this, Package(), m_web);
}
