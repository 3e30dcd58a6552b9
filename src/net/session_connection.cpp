#include "net/session_connection.h"

#include "base/server_events.h"
#include "net/accept_gate.h"
#include "net/peer_probe.h"
#include "net/session_clock.h"
#include "net/session_host.h"
#include "net/session_thread.h"
#include "net/tls_channel.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// How long a send waits for room at a time before it looks at the thread's stop request again.
constexpr int kSendWaitSliceMs = 100;

qint64 NowSeconds()
{
    return static_cast<qint64>(::time(nullptr));
}

// Receive errors after which nothing more can arrive: the connection is gone, as after a close.
bool IsConnectionGone(int error)
{
    return error == ECONNRESET || error == ETIMEDOUT || error == ENOTCONN || error == EPIPE
        || error == ECONNABORTED || error == ENETRESET;
}
} // namespace

CSessionConnection::CSessionConnection(CSessionThread* thread, const CSessionPackage& package)
    : m_thread(thread), m_package(package), m_fd(package.socket), m_lastActivity(NowSeconds())
{
}

CSessionConnection::~CSessionConnection()
{
    CloseSocket();
}

bool CSessionConnection::Start()
{
    m_threadId = CurrentThreadId();

    // Reads never wait (MSG_DONTWAIT). A reply is sent whole before the session goes on, but
    // SendAll waits for room itself, so that neither a client that stops reading nor one that
    // reads a few bytes at a time can hold the thread past a stop request or past this long
    // without progress.
    m_sendStallSeconds = qMax(Host()->GetTimeout(), 30);
    // Every reply is sent whole at once; Nagle's rule (RFC 896) would hold back a short reply,
    // or the last piece of a message, until the client acknowledged what went before.
    const int noDelay = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    // Nothing on this socket may wait inside a system call: the TLS library reads and writes
    // it directly, and a handshake that blocked in a read would never see its time-out.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);

    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CSessionConnection::OnReadable);

    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(1000);
    connect(m_idleTimer, &QTimer::timeout, this, &CSessionConnection::OnIdleCheck);
    m_idleTimer->start();

    // The accept gate has admitted the address already (limits, IP filter, lock-out).
    m_clientAddress = m_package.clientAddress.isEmpty() ? CAcceptGate::PeerAddress(m_fd)
                                                         : m_package.clientAddress;
    Host()->PostEvent(kEventConnected,
                      m_clientAddress + QLatin1Char('|') + QString::fromLatin1(Protocol()),
                      m_threadId);

    if (m_package.implicitTls && !Handshake())
        return false;
    // A web client speaks first: its protocol has no greeting.
    const QByteArray greeting = Greeting();
    if (!greeting.isEmpty())
        SendReply(greeting);
    return true;
}

void CSessionConnection::Finish()
{
    OnSessionEnd();
    if (m_idleTimer)
        m_idleTimer->stop();
    Host()->UnregisterSession(m_thread);
    Host()->PostEvent(kEventDisconnected,
                      m_clientAddress + QLatin1Char('|') + QString::fromLatin1(Protocol()),
                      m_threadId);
    CloseSocket();
}

void CSessionConnection::OnReadable()
{
    // TLS may hold decrypted bytes that the socket no longer reports: they are read before the
    // loop waits again.
    do {
        char buffer[kReceiveChunk + 1];
        qsizetype received = 0;
        if (!Receive(buffer, &received))
            return;
        TakeReceived(buffer, received);
    } while (!m_ending && m_tls && m_tls->HasPendingInput());
}

bool CSessionConnection::Receive(char* buffer, qsizetype* received)
{
    if (m_tls) {
        switch (m_tls->Read(buffer, kReceiveChunk, received)) {
        case CTlsChannel::EResult::Done:
            return true;
        case CTlsChannel::EResult::WantRead:
            return false;
        case CTlsChannel::EResult::WantWrite:
            // The library must send first (a key update) and the socket has no room: look
            // again shortly, as the socket will not report the input that is waiting.
            QTimer::singleShot(kSendWaitSliceMs, this, &CSessionConnection::OnReadable);
            return false;
        case CTlsChannel::EResult::Closed:
            break;
        case CTlsChannel::EResult::Failed:
            PostLog(QStringLiteral("TLS error: ") + m_tls->ErrorText());
            break;
        }
        CloseSocket();
        EndSession();
        return false;
    }
    const ssize_t got = ::recv(m_fd, buffer, kReceiveChunk, MSG_DONTWAIT);
    if (got < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return false;
        PostErrorLog(QStringLiteral("OnReceive error: %1").arg(error));
        if (IsConnectionGone(error)) {
            // A reset is the client's close: waiting for the idle time-out would only hold a
            // place of the connection limit for a session nobody can reach.
            CloseSocket();
            EndSession();
            return false;
        }
        // The session goes on, but a socket that can no longer be read would report the same
        // error at every notification; it waits for its time-out instead.
        if (m_notifier)
            m_notifier->setEnabled(false);
        return false;
    }
    if (got == 0) {
        // The client closed its side: nothing more can arrive, so the session ends now.
        CloseSocket();
        EndSession();
        return false;
    }
    *received = got;
    return true;
}

void CSessionConnection::TakeReceived(const char* buffer, qsizetype received)
{
    if (m_lineBuffer.size() + received > kLineBufferLimit) {
        PostLog(QStringLiteral("Buffer overflow: DOS attack?"));
        EndSession();
        return;
    }
    if (IsRawInput()) {
        ConsumeRaw(QByteArrayView(buffer, received));
        return;
    }
    m_lineBuffer.append(buffer, received);
    ProcessLines();
}

void CSessionConnection::ProcessLines()
{
    while (!m_ending && !m_replyDeferred) {
        const qsizetype end = m_lineBuffer.indexOf("\r\n");
        if (end < 0)
            break;
        QByteArray line = m_lineBuffer.left(end);
        m_lineBuffer.remove(0, end + 2);
        if (line.isEmpty())
            continue;
        m_commandQueue.append(line);
        ProcessCommand();
        if (IsRawInput() && !m_ending) {
            // Lines that followed the command that opened the data phase are message text.
            QByteArray rest;
            rest.swap(m_lineBuffer);
            if (!rest.isEmpty())
                ConsumeRaw(rest);
            return;
        }
    }
}

void CSessionConnection::FeedLines(QByteArrayView bytes)
{
    m_lineBuffer.append(bytes.data(), bytes.size());
    if (m_lineBuffer.size() > kLineBufferLimit) {
        PostLog(QStringLiteral("Buffer overflow: DOS attack?"));
        EndSession();
        return;
    }
    ProcessLines();
}

bool CSessionConnection::PrepareCommand(QByteArray* verb, QByteArray* argument)
{
    if (m_commandQueue.isEmpty())
        return false;
    const QByteArray line = m_commandQueue.takeFirst();
    const qsizetype blank = line.indexOf(' ');
    *verb = (blank < 0 ? line : line.left(blank)).toUpper();
    *argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
    PostLog(CommandLogText(*verb, *argument));
    TouchActivity();
    return true;
}

QString CSessionConnection::CommandLogText(const QByteArray& verb, const QByteArray& argument) const
{
    // A zero byte would make the log file binary to every tool that reads it.
    return QString::fromLatin1(verb + ' ' + argument).replace(QChar(0), QStringLiteral("\\0"));
}

bool CSessionConnection::StartTls(const QByteArray& ready, const QByteArray& unavailable)
{
    if (!m_package.tls || m_tls) {
        SendReply(unavailable);
        return false;
    }
    if (!SendReply(ready))
        return false;
    m_lineBuffer.clear();
    m_commandQueue.clear();
    return Handshake();
}

bool CSessionConnection::Handshake()
{
    auto channel = std::make_unique<CTlsChannel>(m_package.tls, m_fd);
    // A client that does not go on with the handshake holds a thread: it has a short time of
    // its own, not the idle time of a session.
    const int timeoutMs = qMax(m_package.tlsHandshakeTimeout, 1) * 1000;
    if (!channel->RunHandshake(timeoutMs, [this] { return m_thread->isInterruptionRequested(); })) {
        PostLog(QStringLiteral("TLS handshake failed: ") + channel->ErrorText());
        channel.reset();
        CloseSocket();
        EndSession();
        return false;
    }
    m_tls = std::move(channel);
    PostLog(QStringLiteral("TLS started (%1)").arg(m_tls->Description()));
    return true;
}

void CSessionConnection::ReplyToFailedLogin(const QByteArray& failed, const QByteArray& closing)
{
    ++m_failedLogins;
    if (Host()->RecordFailedLogin(m_clientAddress))
        PostLog(QStringLiteral("Too many failed logins from %1: the address is refused for the "
                               "next 10 minutes.").arg(m_clientAddress));
    // A guesser gets a handful of tries a minute instead of thousands; a person who mistyped
    // waits a second.
    const int delay = qMin(kFirstLoginDelayMs << qMin(m_failedLogins - 1, 8), kMaxLoginDelayMs);
    const bool last = m_failedLogins >= kMaxFailedLogins;
    DeferReply(last ? closing : failed, delay, last);
}

void CSessionConnection::DeferReply(const QByteArray& reply, int delayMs, bool endAfter)
{
    m_replyDeferred = true;
    Host()->Clock().CallAfter(this, delayMs, [this, reply, endAfter] {
        m_replyDeferred = false;
        if (m_ending || !SendReply(reply))
            return;
        if (endAfter)
            EndSession();
        else
            ProcessLines();   // what the client sent meanwhile
    });
}

void CSessionConnection::OnIdleCheck()
{
    if (m_thread->isInterruptionRequested()) {
        // The program is ending and waits for this thread.
        EndSession();
        return;
    }
    if (m_lastActivity + Host()->GetTimeout() < NowSeconds()) {
        PostLog(QStringLiteral("Connection timed out"));
        EndSession();
    }
}

void CSessionConnection::TouchActivity()
{
    m_lastActivity = NowSeconds();
}

bool CSessionConnection::IsPeerGone() const
{
    return IsSocketPeerGone(m_fd);
}

bool CSessionConnection::SendAll(const char* data, qsizetype size)
{
    if (m_fd < 0)
        return false;
    // The engine waits for every session thread when the program ends, so a send that waits
    // for a slow or silent client looks at the stop request between short waits. Without any
    // progress for m_sendStallSeconds the client counts as gone.
    QDeadlineTimer stalled(m_sendStallSeconds * 1000LL);
    while (size > 0) {
        short waitFor = POLLOUT;
        qsizetype sent = 0;
        if (m_tls) {
            const CTlsChannel::EResult result = m_tls->Write(data, size, &sent);
            if (result == CTlsChannel::EResult::WantRead)
                waitFor = POLLIN;
            else if (result != CTlsChannel::EResult::Done && result != CTlsChannel::EResult::WantWrite)
                return false;
        } else {
            const ssize_t n = ::send(m_fd, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            sent = qMax<ssize_t>(n, 0);
        }
        if (sent > 0) {
            data += sent;
            size -= sent;
            stalled.setRemainingTime(m_sendStallSeconds * 1000LL);
            continue;
        }
        if (m_thread->isInterruptionRequested() || stalled.hasExpired())
            return false;
        pollfd room{m_fd, waitFor, 0};
        const int wait = static_cast<int>(qMin<qint64>(kSendWaitSliceMs, stalled.remainingTime()));
        if (::poll(&room, 1, wait) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

bool CSessionConnection::SendReply(const QByteArray& text)
{
    if (IsPeerGone() || !SendAll((text + "\r\n").constData(), text.size() + 2))
        return EndAfterFailedSend();
    PostLog(ReplyLogText(text));
    return true;
}

bool CSessionConnection::SendReplyF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray text(qMax(length, 0), Qt::Uninitialized);
    std::vsnprintf(text.data(), static_cast<size_t>(text.size()) + 1, format, args);
    va_end(args);
    return SendReply(text);
}

bool CSessionConnection::SendData(const char* data, qsizetype size)
{
    if (!SendAll(data, size))
        return EndAfterFailedSend();
    return true;
}

QString CSessionConnection::ReplyLogText(const QByteArray& reply) const
{
    return QString::fromLatin1(reply);
}

void CSessionConnection::PostLog(const QString& text)
{
    Host()->PostEvent(kEventLogLine, QLatin1Char('<') + QString::fromLatin1(Protocol()) + QStringLiteral("> ") + text,
                      m_threadId ? m_threadId : CurrentThreadId());
}

void CSessionConnection::PostErrorLog(const QString& text)
{
    Host()->PostEvent(kEventErrorLine, QLatin1Char('<') + QString::fromLatin1(Protocol()) + QStringLiteral("> ") + text,
                      m_threadId ? m_threadId : CurrentThreadId());
}

void CSessionConnection::EndSession()
{
    m_ending = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_thread->quit();
}

bool CSessionConnection::EndAfterFailedSend()
{
    PostLog(QStringLiteral("Could not send reply, disconnected."));
    CloseSocket();
    EndSession();
    return false;
}

void CSessionConnection::CloseSocket()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
    }
    if (m_tls) {
        m_tls->Shutdown();
        m_tls.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
