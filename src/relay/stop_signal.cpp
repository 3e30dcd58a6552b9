/*
 * A one-shot stop request that also wakes blocked waits. Request sets an atomic flag and makes an
 * eventfd readable. WaitForSocket polls a socket together with that eventfd, so a stop ends the
 * wait at once instead of at its time-out.
 */
#include "relay/stop_signal.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CStopSignal::CStopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CStopSignal::~CStopSignal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CStopSignal::Request()
{
    // The exchange lets only the first Request write to the eventfd; later calls return here.
    if (m_requested.exchange(true, std::memory_order_acq_rel))
        return;
    if (m_fd >= 0) {
        const std::uint64_t one = 1;
        // The counter only has to become non-zero; nobody ever reads it back.
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }
}

EWaitResult WaitForSocket(int fd, short events, int timeoutMs, const CStopSignal* stop)
{
    if (stop && stop->IsRequested())
        return EWaitResult::Stopped;
    pollfd fds[2] = {{fd, events, 0}, {stop ? stop->WaitFd() : -1, POLLIN, 0}};
    int rc;
    do {
        // A negative time-out polls without waiting rather than forever. After EINTR the poll
        // restarts with the full time-out.
        rc = ::poll(fds, 2, timeoutMs < 0 ? 0 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (stop && stop->IsRequested())
        return EWaitResult::Stopped;
    if (rc < 0)
        return EWaitResult::Failed;
    if (rc == 0)
        return EWaitResult::TimedOut;
    if (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))
        return (fds[0].revents & POLLNVAL) ? EWaitResult::Failed : EWaitResult::Ready;
    return EWaitResult::TimedOut;
}

int RemainingMs(WaitClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now());
    // A deadline already past gives 0, so poll returns at once; 1500 ms left gives 1500.
    return left.count() > 0 ? int(left.count()) : 0;
}

bool IsTransientSocketError(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
