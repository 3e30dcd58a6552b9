// A scripted DNS server on a loopback UDP port, run on a thread of its own: every datagram it
// receives goes to a handler that decides what to send back, and from which of its two
// sockets (the second one has another port, as a stranger would).
#pragma once

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

struct SUdpSend
{
    QByteArray bytes;
    bool fromStranger = false;
};

class CUdpPeer
{
public:
    using Handler = std::function<QList<SUdpSend>(const QByteArray& query, int index)>;

    explicit CUdpPeer(Handler handler) : m_handler(std::move(handler))
    {
        m_fd = OpenLoopback();
        m_strangerFd = OpenLoopback();
        m_thread = std::thread([this] { Run(); });
    }
    ~CUdpPeer()
    {
        m_quit = true;
        m_thread.join();
        ::close(m_fd);
        ::close(m_strangerFd);
    }

    quint16 Port() const { return PortOf(m_fd); }
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }
    QList<QByteArray> Queries()
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }

private:
    static int OpenLoopback()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    static quint16 PortOf(int fd)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void Run()
    {
        // Polls in short steps so that the destructor's request ends the loop soon.
        while (!m_quit) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const QByteArray query(buffer, n);
            int index;
            {
                std::lock_guard lock(m_mutex);
                m_queries.append(query);
                index = int(m_queries.size()) - 1;
            }
            for (const SUdpSend& s : m_handler(query, index))
                ::sendto(s.fromStranger ? m_strangerFd : m_fd, s.bytes.constData(),
                         size_t(s.bytes.size()), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    Handler m_handler;
    int m_fd = -1;
    int m_strangerFd = -1;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    QList<QByteArray> m_queries;
    std::thread m_thread;
};
