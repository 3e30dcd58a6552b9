// A small SMTP server on a loopback port for the relay's tests: it takes any number of
// connections one after the other, holds the plain dialogue, accepts every message (or answers
// every RCPT TO with a given reply) and records what each message looked like on the wire.
#pragma once

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
    // `rcptReply` answers every RCPT TO (a refusing host when it is not a 250).
    explicit CRelaySink(QByteArray rcptReply = "250 OK") : m_rcptReply(std::move(rcptReply))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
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
        QByteArray input;
        SSinkMessage message;
        bool inData = false;
        for (int idle = 0; !m_quit && idle < 100;) {   // 10 s of silence end the dialogue
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0) {
                ++idle;
                continue;
            }
            idle = 0;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            input.append(buffer, n);
            for (;;) {
                if (inData) {
                    const qsizetype end = input.indexOf("\r\n.\r\n");
                    if (end < 0)
                        break;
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
                    break;
                const QByteArray line = input.left(end);
                input.remove(0, end + 2);
                if (line.startsWith("MAIL FROM:")) {
                    message.mailFrom = line;
                    Send(fd, "250 OK");
                } else if (line.startsWith("RCPT TO:")) {
                    message.rcptTo.append(line);
                    Send(fd, m_rcptReply);
                } else if (line == "DATA") {
                    inData = true;
                    Send(fd, "354 Go on");
                } else if (line == "QUIT") {
                    Send(fd, "221 Bye");
                    return;
                } else {
                    Send(fd, "250 OK");
                }
            }
        }
    }

    QByteArray m_rcptReply;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    QList<SSinkMessage> m_messages;
    std::thread m_thread;
};
