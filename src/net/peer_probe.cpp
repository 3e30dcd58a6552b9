#include "net/peer_probe.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

bool IsSocketPeerGone(int fd)
{
    if (fd < 0)
        return true;
    // Without anything to read (and no close or error pending) the peer is still there.
    pollfd probe{fd, POLLIN, 0};
    if (::poll(&probe, 1, 0) <= 0)
        return false;
    char byte;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return false;
    if (peeked == 0)
        return true;
    return errno == ENETRESET || errno == ECONNABORTED || errno == ECONNRESET || errno == EINVAL;
}
