// A listening socket of the engine: hands every accepted connection's descriptor to the engine
// on the main thread, before any Qt socket object is made for it.
#pragma once

#include <QTcpServer>
#include <functional>

class CListenSocket : public QTcpServer
{
    Q_OBJECT
public:
    using AcceptHandler = std::function<void(int descriptor)>;
    explicit CListenSocket(AcceptHandler handler) : m_handler(std::move(handler)) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_handler(static_cast<int>(descriptor)); }

private:
    AcceptHandler m_handler;
};
