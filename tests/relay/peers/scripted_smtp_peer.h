// A scripted SMTP server on a loopback port, run on a thread of its own: it sends the first
// reply as its greeting (nothing when it is empty) and one further reply for each command it
// receives, records what it received, and after DATA answered by 354 takes the message data up
// to the line "." as one item. "<close>" as a reply closes the connection instead. When the
// script is used up it reads on until the client closes (bounded).
#pragma once

#include <QByteArray>
#include <QList>

#include "loopback_peer_socket.h"

#include <thread>
#include <unistd.h>

class CScriptedSmtpPeer
{
public:
    explicit CScriptedSmtpPeer(QList<QByteArray> replies) : m_replies(std::move(replies))
    {
        m_listener = OpenLoopbackListener(1, m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~CScriptedSmtpPeer() { Join(); }

    quint16 Port() const { return m_port; }
    // Waits for the dialogue to end, then returns what the client sent.
    QList<QByteArray> Received()
    {
        Join();
        return m_received;
    }

private:
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

    bool Send(int fd, const QByteArray& reply)
    {
        if (reply == "<close>")
            return false;
        return ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) >= 0;
    }

    void Run()
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        qsizetype next = 0;
        if (next < m_replies.size() && !Send(fd, m_replies[next++])) {
            ::close(fd);
            return;
        }
        bool inData = false;
        ReadDialogue(fd, 200, [&](QByteArray& input) {   // 20 s without traffic end the dialogue
            for (;;) {
                const qsizetype end = inData ? input.indexOf("\r\n.\r\n") : input.indexOf("\r\n");
                if (end < 0)
                    return true;
                const qsizetype length = inData ? end + 5 : end;
                const QByteArray item = input.left(length);
                input.remove(0, length + (inData ? 0 : 2));
                m_received.append(item);
                const QByteArray reply = next < m_replies.size() ? m_replies[next++] : QByteArray();
                inData = !inData && item == "DATA" && reply.startsWith("354");
                if (!reply.isEmpty() && !Send(fd, reply))
                    return false;
            }
        }, [] { return false; });
        ::close(fd);
    }

    QList<QByteArray> m_replies;
    QList<QByteArray> m_received;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};
