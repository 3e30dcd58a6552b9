// A listening socket of the engine: hands every accepted connection's descriptor to the engine
// on the main thread, before any Qt socket object is made for it.
//
// When an accept fails (no descriptor free, the system out of memory), the library stops
// accepting on this socket; it then asks its refusal handler to take one waiting connection off
// the backlog and close it, and accepts again after a short pause instead of staying deaf.
#pragma once

#include <QTcpServer>
#include <QTimer>
#include <functional>

class CListenSocket : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int kAcceptPauseMs = 100;

    using AcceptHandler = std::function<void(CListenSocket& listener, int descriptor)>;
    using AcceptErrorHandler = std::function<void(CListenSocket& listener)>;
    CListenSocket(AcceptHandler handler, AcceptErrorHandler onError)
        : m_handler(std::move(handler)), m_onError(std::move(onError))
    {
        connect(this, &QTcpServer::acceptError, this, [this] {
            m_onError(*this);
            PauseBriefly();
        });
    }

    // Stops accepting for kAcceptPauseMs: descriptors or threads are short, and a listener that
    // kept accepting would only refuse what it took.
    void PauseBriefly()
    {
        pauseAccepting();
        QTimer::singleShot(kAcceptPauseMs, this, [this] {
            if (isListening())
                resumeAccepting();
        });
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        m_handler(*this, static_cast<int>(descriptor));
    }

private:
    AcceptHandler m_handler;
    AcceptErrorHandler m_onError;
};
