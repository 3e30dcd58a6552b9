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

}  // namespace

struct CSmtpClientSocket::SStep
{
    EStep step;
    const char* command;  // sent on entering, followed by the argument; nullptr: nothing is sent
    EArgument argument;
    int expectedCode;     // the one reply code that moves the dialogue on; any other ends it
    EStep next;           // where that code leads
    EDeliveryStatus on5xx;  // what a 5xx here says about the message; other codes are Temporary
};

// The dialogue of RFC 821: a greeting waited for, then one command per step. A code counts
// only when it is the one expected (a 251 to RCPT TO ends the dialogue like a 550). RCPT TO is
// entered again while recipients remain (NextStep). A 5xx before MAIL FROM refuses the host
// only, so the next mail host may still take the message; from MAIL FROM on it refuses the
// message (RFC 5321, 4.2.1: the same request must not be repeated). After the message was
// accepted nothing changes the outcome.
const CSmtpClientSocket::SStep CSmtpClientSocket::kSteps[] = {
    // step              command        argument                 expects  next                a 5xx
    {EStep::Greeting,    nullptr,       EArgument::None,         220,     EStep::Helo,        EDeliveryStatus::Temporary},
    {EStep::Helo,        "HELO ",       EArgument::HeloName,     250,     EStep::MailFrom,    EDeliveryStatus::Temporary},
    {EStep::MailFrom,    "MAIL FROM: ", EArgument::Sender,       250,     EStep::RcptTo,      EDeliveryStatus::Permanent},
    {EStep::RcptTo,      "RCPT TO: ",   EArgument::Recipient,    250,     EStep::Data,        EDeliveryStatus::Permanent},
    {EStep::Data,        "DATA",        EArgument::None,         354,     EStep::MessageText, EDeliveryStatus::Permanent},
    {EStep::MessageText, "",            EArgument::MessageText,  250,     EStep::Quit,        EDeliveryStatus::Permanent},
    {EStep::Quit,        "QUIT",        EArgument::None,         221,     EStep::Done,        EDeliveryStatus::Accepted},
};

const CSmtpClientSocket::SStep& CSmtpClientSocket::StepOf(EStep step)
{
    const SStep& row = kSteps[static_cast<int>(step)];
    Q_ASSERT(row.step == step);
    return row;
}

CSmtpClientSocket::~CSmtpClientSocket()
{
    DropSocket();
}

bool CSmtpClientSocket::Deliver(const QString& host, quint16 port, const QString& sender,
                                const QString& recipients, const QByteArray& message)
{
    BeginAttempt();
    if (!Connect(host, port)) {
        m_statusText = QStringLiteral("cannot connect to %1 port %2").arg(host).arg(port);
        return false;
    }
    Converse(sender, recipients, message);
    return true;
}

void CSmtpClientSocket::DeliverOver(int fd, const QString& sender, const QString& recipients,
                                    const QByteArray& message)
{
    BeginAttempt();
    m_fd = fd;
    Converse(sender, recipients, message);
}

void CSmtpClientSocket::BeginAttempt()
{
    Close();
    DropSocket();
    m_result = false;
    m_status = EDeliveryStatus::Temporary;
    m_statusText.clear();
    m_statusIsReply = false;
}

void CSmtpClientSocket::Converse(const QString& sender, const QString& recipients,
                                 const QByteArray& message)
{
    m_connected = true;
    if (m_events)
        m_events->OnConnected();
    Log(QStringLiteral("Connected to SMTP host"));

    m_recipients.clear();
    // Empty pieces stay: each one still gets its RCPT TO.
    for (const QByteArray& piece : recipients.toLatin1().split(','))
        m_recipients.append(TrimLeft(piece));
    m_nextRecipient = 0;
    m_sender = sender.toLatin1();
    m_message = message;
    RunDialogue();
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
    const auto deadline = WaitClock::now() + IoTimeout();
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

void CSmtpClientSocket::RunDialogue()
{
    for (m_step = EStep::Greeting; m_step != EStep::Done;) {
        const SStep& step = StepOf(m_step);
        // A command that could not go out is not acted on here: the read of its reply fails.
        Enter(step);
        const int code = ReadReply();
        if (code != step.expectedCode) {
            // No QUIT: the connection stays open until the owner drops the client.
            Log(QStringLiteral("Invalid response, expecting %1.").arg(step.expectedCode));
            if (!m_result) {
                m_status = Refusal(step, code);
                m_statusIsReply = !m_replyText.isEmpty();
                m_statusText = m_statusIsReply ? QString::fromLatin1(m_replyText).replace(u'\n', u' ')
                                               : m_readFailure;
            }
            return;
        }
        // The host has taken the message; nothing after this, not even a failed QUIT, undoes it.
        if (m_step == EStep::MessageText) {
            m_result = true;
            m_status = EDeliveryStatus::Accepted;
        }
        m_step = NextStep(step);
    }
    Close();
}

bool CSmtpClientSocket::Enter(const SStep& step)
{
    if (!step.command)
        return true;
    QByteArray line = step.command;
    switch (step.argument) {
    case EArgument::None:
        break;
    case EArgument::HeloName:
        line += m_heloName.toLatin1();
        break;
    case EArgument::Sender:
        line += m_sender;
        break;
    case EArgument::Recipient:
        line += m_recipients.value(m_nextRecipient++);
        break;
    case EArgument::MessageText:
        // The message goes out as handed over, and is not logged (its lines are not commands).
        return SendLine(m_message, false);
    }
    return SendLine(line, true);
}

EDeliveryStatus CSmtpClientSocket::Refusal(const SStep& step, int code) const
{
    return code >= 500 && code <= 599 ? step.on5xx : EDeliveryStatus::Temporary;
}

CSmtpClientSocket::EStep CSmtpClientSocket::NextStep(const SStep& step) const
{
    if (step.step == EStep::RcptTo && m_nextRecipient < m_recipients.size())
        return EStep::RcptTo;
    return step.next;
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
        if (m_replyText.size() + line.size() >= kMaxReplyBytes) {
            m_replyText.clear();
            m_readFailure = QStringLiteral("reply too long");
            return 0;
        }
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
    m_readFailure = QStringLiteral("no reply within %1 seconds").arg(m_relayTimeout);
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
        if (m_fd < 0) {
            m_readFailure = QStringLiteral("connection lost");
            return false;
        }
        if (m_input.size() >= kMaxReplyBytes) {
            m_readFailure = QStringLiteral("reply too long");
            return false;
        }
        if (RemainingMs(deadline) == 0)
            return false;
        const EWaitResult w = WaitForSocket(m_fd, POLLIN, RemainingMs(deadline), m_stop);
        if (w == EWaitResult::Stopped || w == EWaitResult::Failed) {
            m_readFailure = w == EWaitResult::Stopped ? QStringLiteral("relay stopped")
                                                      : QStringLiteral("connection lost");
            return false;
        }
        if (w == EWaitResult::TimedOut)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_input.append(buffer, n);
        } else if (n == 0) {
            m_readFailure = QStringLiteral("connection closed by the host");
            OnPeerClosed();
            return false;
        } else if (!IsTransientSocketError(errno)) {
            m_readFailure = QStringLiteral("connection lost");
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

bool CSmtpClientSocket::SendLine(const QByteArray& line, bool logged)
{
    if (IsSocketPeerGone(m_fd) || !SendAll(line + "\r\n")) {
        DropSocket();
        Log(QStringLiteral("Could not send reply, disconnected."));
        return false;
    }
    if (logged)
        Log(QString::fromLatin1(line));
    return true;
}

bool CSmtpClientSocket::SendAll(const QByteArray& bytes)
{
    // A host that stops reading gets the same time-out as a host that stops answering.
    qsizetype sent = 0;
    auto deadline = WaitClock::now() + IoTimeout();
    while (sent < bytes.size() && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            deadline = WaitClock::now() + IoTimeout();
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

std::chrono::seconds CSmtpClientSocket::IoTimeout() const
{
    // A reply time-out of 0 fails every reply read at once, but the connect and the sends
    // still get a moment.
    return std::chrono::seconds(m_relayTimeout > 0 ? m_relayTimeout : 1);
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
