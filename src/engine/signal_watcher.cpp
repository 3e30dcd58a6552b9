/*
 * Delivers chosen process signals as a Qt signal: the handler writes the signal's number as one
 * byte into a process-wide socket pair, and a notifier on the read end emits SignalReceived from
 * the event loop.
 */
#include "engine/signal_watcher.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void OnSignal(int signalNumber)
{
    // Only async-signal-safe work here.
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] ssize_t ignored = ::write(g_pipe[1], &byte, 1);
}
} // namespace

CSignalWatcher::CSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent), m_signals(signalNumbers)
{
    // An already open pair means another watcher exists; this one then stays inactive, and
    // IsWatching() is false.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_pipe[0], &byte, 1) == 1)
            emit SignalReceived(static_cast<unsigned char>(byte));
    });
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : m_signals)
        ::sigaction(number, &action, nullptr);
}

CSignalWatcher::~CSignalWatcher()
{
    if (!m_notifier)
        return;
    for (int number : m_signals)
        ::signal(number, SIG_DFL);
    // The notifier is removed before its socket is closed.
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
