#include "relay/smtp_client_socket.h"

#include "core/peer_probe.h"
#include "relay/smtp_client_events.h"
#include "relay/stop_signal.h"

#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The number formed by the leading digits among the first three characters (0 without any).
int LeadingCode(const QByteArray& text)
{
    int code = 0;
    for (int i = 0; i < 3 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        code = code * 10 + (text[i] - '0');
    return code;
}

QByteArray TrimLeft(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return text.mid(i);
}

bool IsContinuation(const QByteArray& line)
{
    return line.size() >= 4 && line[3] == '-';
}

// The reply each state waits for; the dialogue's states in order:
// 0 greeting, 1 after HELO, 2 after MAIL FROM, 3 after RCPT TO, 4 after DATA,
// 5 after the message, 6 after QUIT.
constexpr int kExpectedCode[] = {220, 250, 250, 250, 354, 250, 221};

}  // namespace

CSmtpClientSocket::~CSmtpClientSocket()
{
    DropSocket();
}

bool CSmtpClientSocket::Deliver(const QString& host, quint16 port, const QString& sender,
                                const QString& recipients, const QByteArray& message)
{
    Close();
    if (!Connect(host, port))
        return false;
    m_connected = true;
    if (m_events)
        m_events->OnConnected();
    Log(QStringLiteral("Connected to SMTP host"));

    m_recipients.clear();
    // Empty pieces stay: each one still gets its RCPT TO.
    for (const QByteArray& piece : recipients.toLatin1().split(','))
        m_recipients.append(TrimLeft(piece));
    m_sender = sender.toLatin1();
    m_message = message;
    m_state = 0;
    m_result = false;
    while (OnReply(ReadReply())) {
    }
    return true;
}

bool CSmtpClientSocket::Connect(const QString& host, quint16 port)
{
    if (m_stop && m_stop->IsRequested()) {
        Log(QStringLiteral("Cannot connect to remote server."));
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toLatin1().constData(), service.constData(), &hints, &found) != 0) {
        Log(QStringLiteral("Cannot connect to remote server."));
        return false;
    }
    // The platform's connect could wait for minutes; the relay allows its reply time-out.
    const auto deadline = WaitClock::now() + std::chrono::seconds(m_relayTimeout > 0 ? m_relayTimeout : 1);
    bool created = false;
    for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                a->ai_protocol);
        if (fd < 0)
            continue;
        created = true;
        bool open = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!open && errno == EINPROGRESS) {
            while (!open) {
                const EWaitResult w = WaitForSocket(fd, POLLOUT, RemainingMs(deadline), m_stop);
                if (w == EWaitResult::Ready) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
                    break;
                }
                if (w != EWaitResult::TimedOut || RemainingMs(deadline) == 0)
                    break;
            }
        }
        if (open)
            m_fd = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    if (m_fd >= 0)
        return true;
    Log(created ? QStringLiteral("Cannot connect to remote server.")
                : QStringLiteral("Could not create socket."));
    return false;
}

bool CSmtpClientSocket::OnReply(int code)
{
    if (code != kExpectedCode[m_state]) {
        Log(QStringLiteral("Invalid response, expecting %1.").arg(kExpectedCode[m_state]));
        // Once the message is accepted a failed QUIT does not undo the delivery.
        if (m_state != 6)
            m_result = false;
        return false;
    }
    switch (m_state) {
    case 0:
        SendCommand("HELO " + m_heloName.toLatin1());
        m_state = 1;
        return true;
    case 1:
        SendCommand("MAIL FROM: " + m_sender);
        m_state = 2;
        break;
    case 2:
    case 3:
        if (m_state == 2 || !m_recipients.isEmpty()) {
            SendCommand("RCPT TO: " + (m_recipients.isEmpty() ? QByteArray() : m_recipients.takeFirst()));
            m_state = 3;
        } else {
            SendCommand("DATA");
            m_state = 4;
        }
        break;
    case 4:
        m_state = 5;
        SendMessageData();
        break;
    case 5:
        SendCommand("QUIT");
        m_state = 6;
        break;
    case 6:
        Close();
        return false;
    }
    // From the accepted HELO on the result stands until a later reply fails.
    m_result = true;
    return true;
}

int CSmtpClientSocket::ReadReply()
{
    m_replyText.clear();
    bool multiLine = false;
    int code = 0;
    for (;;) {
        QByteArray line;
        // A reply whose lines stop coming counts by the code of what came: every line of a
        // reply carries the same code.
        if (!ReadReplyLine(line))
            break;
        // A reply beyond any sensible size is no reply at all.
        if (m_replyText.size() + line.size() >= kMaxReplyBytes)
            return 0;
        m_replyText += line;
        if (line.size() < 3)
            continue;
        if (!multiLine) {
            if (!IsContinuation(line))
                break;
            multiLine = true;
            code = LeadingCode(line);
        } else if (LeadingCode(line) == code && !IsContinuation(line)) {
            break;
        }
        m_replyText += '\n';
    }
    return LeadingCode(m_replyText);
}

bool CSmtpClientSocket::ReadReplyLine(QByteArray& line)
{
    line.clear();
    if (m_relayTimeout <= 0)
        return false;
    const auto deadline = WaitClock::now() + std::chrono::seconds(m_relayTimeout);
    for (;;) {
        const qsizetype end = m_input.indexOf('\n');
        if (end >= 0) {
            line = m_input.left(end);
            m_input.remove(0, end + 1);
            line.replace('\r', QByteArray());
            Log(QString::fromLatin1(line));
            return true;
        }
        if (m_fd < 0 || m_input.size() >= kMaxReplyBytes || RemainingMs(deadline) == 0)
            return false;
        const EWaitResult w = WaitForSocket(m_fd, POLLIN, RemainingMs(deadline), m_stop);
        if (w == EWaitResult::Stopped || w == EWaitResult::Failed)
            return false;
        if (w == EWaitResult::TimedOut)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_input.append(buffer, n);
        } else if (n == 0) {
            OnPeerClosed();
            return false;
        } else if (!IsTransientSocketError(errno)) {
            return false;
        }
    }
}

void CSmtpClientSocket::WaitForClose(int timeoutMs)
{
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_fd >= 0 && RemainingMs(deadline) > 0) {
        if (WaitForSocket(m_fd, POLLIN, RemainingMs(deadline), m_stop) != EWaitResult::Ready)
            return;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && !IsTransientSocketError(errno))) {
            OnPeerClosed();
            return;
        }
    }
}

bool CSmtpClientSocket::SendCommand(const QByteArray& command)
{
    // A failed send is not acted on here: the read of the next reply fails and ends the dialogue.
    if (IsSocketPeerGone(m_fd)) {
        Log(QStringLiteral("Could not send reply, disconnected."));
        DropSocket();
        return false;
    }
    if (!SendAll(command + "\r\n")) {
        DropSocket();
        Log(QStringLiteral("Could not send reply, disconnected."));
        return false;
    }
    Log(QString::fromLatin1(command));
    return true;
}

bool CSmtpClientSocket::SendMessageData()
{
    if (IsSocketPeerGone(m_fd)) {
        Log(QStringLiteral("Could not send reply, disconnected."));
        DropSocket();
        return false;
    }
    if (!SendAll(m_message + "\r\n")) {
        DropSocket();
        Log(QStringLiteral("Could not send reply, disconnected."));
        return false;
    }
    return true;
}

bool CSmtpClientSocket::SendAll(const QByteArray& bytes)
{
    // A host that stops reading gets the same time-out as a host that stops answering.
    const auto allowed = std::chrono::seconds(m_relayTimeout > 0 ? m_relayTimeout : 1);
    qsizetype sent = 0;
    auto deadline = WaitClock::now() + allowed;
    while (sent < bytes.size() && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            deadline = WaitClock::now() + allowed;
            continue;
        }
        if (n < 0 && !IsTransientSocketError(errno))
            return false;
        const EWaitResult w = WaitForSocket(m_fd, POLLOUT, RemainingMs(deadline), m_stop);
        if (w == EWaitResult::Stopped || w == EWaitResult::Failed
            || (w == EWaitResult::TimedOut && RemainingMs(deadline) == 0))
            return false;
    }
    return sent == bytes.size();
}

void CSmtpClientSocket::Close()
{
    if (!m_connected)
        return;
    DropSocket();
    m_connected = false;
    if (m_events)
        m_events->OnDisconnected();
}

void CSmtpClientSocket::OnPeerClosed()
{
    DropSocket();
    m_connected = false;
    if (m_events)
        m_events->OnDisconnected();
    Log(QStringLiteral("Connection closed."));
}

void CSmtpClientSocket::DropSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_input.clear();
}

void CSmtpClientSocket::Log(const QString& text)
{
    if (m_events)
        m_events->OnLog(text);
}
