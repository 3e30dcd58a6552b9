// A scripted SMTP server on a loopback port, run on a thread of its own: it sends the first
// reply as its greeting (nothing when it is empty) and one further reply for each command it
// receives, records what it received, and after DATA answered by 354 takes the message data up
// to the line "." as one item. "<close>" as a reply, or at the end of one, closes the
// connection instead of waiting for the next command. When the script is used up it reads on
// until the client closes (bounded). Given several scripts, it serves one connection with each,
// in turn, and records "<next connection>" between them.
#pragma once

#include <QByteArray>
#include <QList>

#include "loopback_peer_socket.h"

#include <thread>
#include <unistd.h>

class CScriptedSmtpPeer
{
public:
    explicit CScriptedSmtpPeer(QList<QByteArray> replies) : CScriptedSmtpPeer(QList<QList<QByteArray>>{std::move(replies)}) {}
    explicit CScriptedSmtpPeer(QList<QList<QByteArray>> scripts) : m_scripts(std::move(scripts))
    {
        m_listener = OpenLoopbackListener(1, m_port);
        m_thread = std::thread([this] {
            for (qsizetype i = 0; i < m_scripts.size(); ++i) {
                if (i > 0)
                    m_received.append("<next connection>");
                m_replies = m_scripts[i];
                Run();
            }
        });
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
        const bool close = reply.endsWith("<close>");
        const QByteArray text = close ? reply.chopped(7) : reply;
        const bool sent = ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL) >= 0;
        return sent && !close;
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

    QList<QList<QByteArray>> m_scripts;
    QList<QByteArray> m_replies;
    QList<QByteArray> m_received;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};
