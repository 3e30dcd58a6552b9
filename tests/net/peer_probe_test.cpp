// The check before a reply or command goes out: does the other end of the connection still
// exist? Loopback TCP pairs in the states a session or the relay client meets.
#include "net/peer_probe.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A connected loopback pair: `near` is probed, `far` plays the peer.
struct SLoopbackPair
{
    int near = -1;
    int far = -1;

    SLoopbackPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        near = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(near, reinterpret_cast<sockaddr*>(&address), sizeof address);
        far = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~SLoopbackPair()
    {
        if (near >= 0)
            ::close(near);
        if (far >= 0)
            ::close(far);
    }
    void CloseFar()
    {
        ::close(far);
        far = -1;
    }
    // Waits (bounded) until what the peer did has arrived at `near`.
    void AwaitArrival() const
    {
        pollfd p{near, POLLIN, 0};
        ::poll(&p, 1, 10000);
    }
};

enum class EPeerEnd { StaysOpen, Closes, Resets };

struct SProbeCase
{
    const char* what;
    QByteArray sent;  // what the peer sends first
    EPeerEnd end;
    bool gone;
};

TEST(PeerProbe, ConnectionStates)
{
    const std::vector<SProbeCase> cases = {
        {"open and silent", "", EPeerEnd::StaysOpen, false},
        {"unread input waiting", "QUIT\r\n", EPeerEnd::StaysOpen, false},
        {"closed by the peer", "", EPeerEnd::Closes, true},
        // What the peer sent before it closed is still to be read: it is there until then.
        {"input, then closed", "QUIT\r\n", EPeerEnd::Closes, false},
        {"reset by the peer", "", EPeerEnd::Resets, true},
    };
    for (const SProbeCase& c : cases) {
        SLoopbackPair pair;
        ASSERT_GE(pair.far, 0) << c.what;
        if (!c.sent.isEmpty())
            ::send(pair.far, c.sent.constData(), size_t(c.sent.size()), 0);
        if (c.end == EPeerEnd::Resets) {
            const linger abort{1, 0};
            ::setsockopt(pair.far, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        if (c.end != EPeerEnd::StaysOpen)
            pair.CloseFar();
        if (!c.sent.isEmpty() || c.end != EPeerEnd::StaysOpen)
            pair.AwaitArrival();

        EXPECT_EQ(IsSocketPeerGone(pair.near), c.gone) << c.what;
        EXPECT_EQ(IsSocketPeerGone(pair.near), c.gone) << c.what << " (second look)";
        // The probe only looks: the input is still whole for the session to read.
        QByteArray input(64, '\0');
        const ssize_t n = ::recv(pair.near, input.data(), size_t(input.size()), MSG_DONTWAIT);
        EXPECT_EQ(input.left(n > 0 ? n : 0), c.sent) << c.what;
    }
    EXPECT_TRUE(IsSocketPeerGone(-1));
}

} // namespace
