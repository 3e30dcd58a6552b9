// What the test SMTP peers share: a listening socket on a free loopback port, and the read loop
// of one connection that stops by itself after a stretch of silence.
#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// A listener on 127.0.0.1 and `port`, or one the system chooses when `port` is 0; the port
// lands in `port`.
inline int OpenLoopbackListener(int backlog, quint16& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, backlog);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return listener;
}

// Appends what arrives on `fd` to an input buffer and hands it to `consume`, which takes what it
// can and returns false to end the dialogue. Ends as well when the client closes, after
// `idleTicks` tenths of a second without traffic, or when `stop` returns true.
template <typename Consume, typename Stop>
void ReadDialogue(int fd, int idleTicks, Consume consume, Stop stop)
{
    QByteArray input;
    for (int idle = 0; !stop() && idle < idleTicks;) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 100) <= 0) {
            ++idle;
            continue;
        }
        idle = 0;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !consume(input.append(buffer, n)))
            return;
    }
}
