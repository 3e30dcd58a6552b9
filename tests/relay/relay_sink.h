// A small SMTP server on a loopback port for the relay's tests: it takes any number of
// connections one after the other, holds the plain dialogue, accepts every message (or answers
// RCPT TO as a policy says, and hangs up after a refusal) and records what each message looked
// like on the wire.
#pragma once

#include <QByteArray>
#include <QList>

#include "peers/loopback_peer_socket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

struct SSinkMessage
{
    QByteArray mailFrom;          // the MAIL FROM line as received
    QList<QByteArray> rcptTo;     // the RCPT TO lines as received
    QByteArray data;              // everything after 354 up to and including CR LF "." CR LF
};

class CRelaySink
{
public:
    // The reply to a RCPT TO line, given the number of the connection (from 1).
    using RcptPolicy = std::function<QByteArray(const QByteArray& rcptLine, int connection)>;

    // `rcptReply` answers every RCPT TO (a refusing host when it is not a 250).
    explicit CRelaySink(QByteArray rcptReply = "250 OK")
        : CRelaySink([reply = std::move(rcptReply)](const QByteArray&, int) { return reply; })
    {
    }
    // `port` 0: one the system chooses.
    explicit CRelaySink(RcptPolicy policy, quint16 port = 0) : m_policy(std::move(policy))
    {
        m_port = port;
        m_listener = OpenLoopbackListener(16, m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~CRelaySink()
    {
        m_quit = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 Port() const { return m_port; }
    int Connections() const { return m_connections; }
    QList<SSinkMessage> Messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // Waits (bounded) until `count` messages have been accepted.
    bool WaitForMessages(int count, int timeoutMs = 20000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (Messages().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void Run()
    {
        while (!m_quit) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            Serve(fd);
            ::close(fd);
        }
    }

    void Send(int fd, const QByteArray& line)
    {
        const QByteArray bytes = line + "\r\n";
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }

    void Serve(int fd)
    {
        Send(fd, "220 sink ready");
        SSinkMessage message;
        bool inData = false;
        // 10 s of silence end the dialogue.
        ReadDialogue(fd, 100, [&](QByteArray& input) {
            for (;;) {
                if (inData) {
                    const qsizetype end = input.indexOf("\r\n.\r\n");
                    if (end < 0)
                        return true;
                    message.data = input.left(end + 5);
                    input.remove(0, end + 5);
                    inData = false;
                    {
                        std::lock_guard lock(m_mutex);
                        m_messages.append(message);
                    }
                    message = SSinkMessage();
                    Send(fd, "250 Queued");
                    continue;
                }
                const qsizetype end = input.indexOf("\r\n");
                if (end < 0)
                    return true;
                const QByteArray line = input.left(end);
                input.remove(0, end + 2);
                if (line.startsWith("MAIL FROM:")) {
                    message.mailFrom = line;
                    Send(fd, "250 OK");
                } else if (line.startsWith("RCPT TO:")) {
                    message.rcptTo.append(line);
                    const QByteArray reply = m_policy(line, m_connections);
                    Send(fd, reply);
                    // A refusal ends the connection, so that the relay need not wait for it.
                    if (!reply.startsWith('2'))
                        return false;
                } else if (line == "DATA") {
                    inData = true;
                    Send(fd, "354 Go on");
                } else if (line == "QUIT") {
                    Send(fd, "221 Bye");
                    return false;
                } else {
                    Send(fd, "250 OK");
                }
            }
        }, [this] { return m_quit.load(); });
    }

    RcptPolicy m_policy;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    QList<SSinkMessage> m_messages;
    std::thread m_thread;
};
