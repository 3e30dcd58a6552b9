// A stop request that the relay thread's owner raises and that every blocking network wait of
// the relay (DNS lookups, SMTP client dialogues) watches.
//
// Thread use: shared by the owner (which calls Request from any thread) and the relay thread
// (which waits). One signal may be handed to any number of lookups and clients, which keep a
// plain pointer to it: it must outlive them. Once requested it stays requested.
//
// Usage by the relay thread:
//     CStopSignal stop;                 // owned by the thread object
//     lookup.SetStopSignal(&stop);      // CDnsLookup
//     client.SetStopSignal(&stop);      // CSmtpClientSocket
//     ...                               // Stop(), on the console's thread: stop.Request();
// A lookup that is stopped ends at once like one that got no answer; a client that is stopped
// fails its connect or its current reply read, so its dialogue ends without a result.
#pragma once

#include <atomic>
#include <chrono>

class CStopSignal
{
public:
    CStopSignal();
    ~CStopSignal();
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    // Raises the request and wakes every wait that watches this signal. Any thread; repeatable.
    void Request();
    bool IsRequested() const { return m_requested.load(std::memory_order_acquire); }

    // A descriptor that is readable from the moment of the request on (never drained), for
    // poll(); -1 if it could not be created, in which case waits still see the flag between
    // their poll() calls, which are then bounded only by their own time-outs.
    int WaitFd() const { return m_fd; }

private:
    std::atomic<bool> m_requested{false};
    int m_fd = -1;
};

enum class EWaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until `fd` shows one of `events` (POLLIN, POLLOUT), `timeoutMs` passes, or `stop`
// (may be null) is requested. A stop already requested wins over readiness. POLLERR/POLLHUP on
// `fd` count as Ready so that the following read or write reports the error.
EWaitResult WaitForSocket(int fd, short events, int timeoutMs, const CStopSignal* stop);

// The clock of every relay deadline: monotonic, so that a change of the system time neither
// cuts a wait short nor stretches it.
using WaitClock = std::chrono::steady_clock;

// Milliseconds from now until `deadline`, 0 once it has passed: the time-out to hand to
// WaitForSocket when a wait may be repeated until the deadline.
int RemainingMs(WaitClock::time_point deadline);

// True for the errors of a non-blocking receive or send after which the socket is fine and the
// call is simply made again (nothing there yet, no room yet, interrupted by a signal).
bool IsTransientSocketError(int error);
