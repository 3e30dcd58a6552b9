#include "relay/smtp_client_socket.h"

#include "net/peer_probe.h"
#include "net/tls_channel.h"
#include "net/tls_context.h"
#include "relay/smtp_client_events.h"
#include "relay/stop_signal.h"

#include <arpa/inet.h>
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
    int expectedCode;     // the one reply code that moves the dialogue on
    EStep next;           // where that code leads
    EDeliveryStatus on5xx;  // what a 5xx here says about the message; other codes are Temporary
    int refusalFrom;      // a reply code from this one up to 599 leads to `refused` instead of
    EStep refused;        // ending the dialogue (0: none)
};

// The dialogue of RFC 821, opened with EHLO: a greeting waited for, then one command per step.
// A code counts only when it is the one expected (a 251 to RCPT TO ends the dialogue like a
// 550). EHLO goes on to STARTTLS when the host offers it and this attempt may use TLS; after
// the handshake EHLO is said again (RFC 3207 section 4.2). RCPT TO is entered again while
// recipients remain (NextStep). A 5xx before MAIL FROM refuses the host only, so the next mail
// host may still take the message; from MAIL FROM on it refuses the message (RFC 5321, 4.2.1:
// the same request must not be repeated). After the message was accepted nothing changes the
// outcome.
const CSmtpClientSocket::SStep CSmtpClientSocket::kSteps[] = {
    // step              command        argument                 expects  next                a 5xx                       refused: from, to
    {EStep::Greeting,    nullptr,       EArgument::None,         220,     EStep::Ehlo,        EDeliveryStatus::Temporary, 0,   EStep::Done},
    // A host that does not know EHLO gets the HELO of RFC 821.
    {EStep::Ehlo,        "EHLO ",       EArgument::HeloName,     250,     EStep::MailFrom,    EDeliveryStatus::Temporary, 500, EStep::Helo},
    {EStep::Helo,        "HELO ",       EArgument::HeloName,     250,     EStep::MailFrom,    EDeliveryStatus::Temporary, 0,   EStep::Done},
    // Encryption is the host's offer: when it takes it back, the mail goes without.
    {EStep::StartTls,    "STARTTLS",    EArgument::None,         220,     EStep::Ehlo,        EDeliveryStatus::Temporary, 400, EStep::MailFrom},
    {EStep::MailFrom,    "MAIL FROM: ", EArgument::Sender,       250,     EStep::RcptTo,      EDeliveryStatus::Permanent, 0,   EStep::Done},
    {EStep::RcptTo,      "RCPT TO: ",   EArgument::Recipient,    250,     EStep::Data,        EDeliveryStatus::Permanent, 0,   EStep::Done},
    {EStep::Data,        "DATA",        EArgument::None,         354,     EStep::MessageText, EDeliveryStatus::Permanent, 0,   EStep::Done},
    {EStep::MessageText, "",            EArgument::MessageText,  250,     EStep::Quit,        EDeliveryStatus::Permanent, 0,   EStep::Done},
    {EStep::Quit,        "QUIT",        EArgument::None,         221,     EStep::Done,        EDeliveryStatus::Accepted, 0,   EStep::Done},
    // A smart host's steps: after the greeting EHLO, which must offer STARTTLS while TLS is not
    // on (SmartHostCanGoOn); no HELO, and no way around TLS. Over TLS EHLO again, then the
    // login when there is one: AUTH PLAIN with the initial response, or AUTH LOGIN with the
    // user and the password as answers to the host's two challenges. Every refusal is
    // temporary: the login may work again once the provider or the administrator fixed it.
    {EStep::SecureEhlo,  "EHLO ",       EArgument::HeloName,     250,     EStep::MailFrom,    EDeliveryStatus::Temporary, 0,   EStep::Done},
    {EStep::SecureStartTls, "STARTTLS", EArgument::None,         220,     EStep::SecureEhlo,  EDeliveryStatus::Temporary, 0,   EStep::Done},
    {EStep::AuthPlain,   "AUTH PLAIN ", EArgument::PlainLogin,   235,     EStep::MailFrom,    EDeliveryStatus::Temporary, 0,   EStep::Done},
    {EStep::AuthLogin,   "AUTH LOGIN",  EArgument::None,         334,     EStep::AuthLoginUser, EDeliveryStatus::Temporary, 0, EStep::Done},
    {EStep::AuthLoginUser, "",          EArgument::User,         334,     EStep::AuthLoginPassword, EDeliveryStatus::Temporary, 0, EStep::Done},
    {EStep::AuthLoginPassword, "",      EArgument::Password,     235,     EStep::MailFrom,    EDeliveryStatus::Temporary, 0,   EStep::Done},
};

const CSmtpClientSocket::SStep& CSmtpClientSocket::StepOf(EStep step)
{
    const SStep& row = kSteps[static_cast<int>(step)];
    Q_ASSERT(row.step == step);
    return row;
}

CSmtpClientSocket::CSmtpClientSocket() = default;

CSmtpClientSocket::~CSmtpClientSocket()
{
    DropSocket();
}

bool CSmtpClientSocket::Deliver(const QString& host, quint16 port, const QString& sender,
                                const QString& recipients, const QByteArray& message)
{
    BeginAttempt(host, sender, message);
    m_implicitTls = m_smartHost && port == kSubmissionsPort;
    for (m_tlsAllowed = true;; m_tlsAllowed = false) {
        if (!Connect(host, port)) {
            m_statusText = QStringLiteral("cannot connect to %1 port %2").arg(host).arg(port);
            return !m_tlsAllowed;   // the first connection was made
        }
        Converse(recipients);
        // A host whose TLS does not work with ours still gets the message, in plain text as
        // before STARTTLS existed; once.
        // A smart host never gets the login, nor mail it expects with one, without TLS.
        if (!m_tlsFailed || !m_tlsAllowed || m_smartHost)
            return true;
        Close();
        Log(QStringLiteral("Trying again without TLS."));
    }
}

void CSmtpClientSocket::DeliverOver(int fd, const QString& sender, const QString& recipients,
                                    const QByteArray& message)
{
    BeginAttempt(QString(), sender, message);
    // A connection given can be tried once only, so it is never put at the risk of a handshake.
    m_tlsAllowed = false;
    m_implicitTls = false;
    m_fd = fd;
    Converse(recipients);
}

void CSmtpClientSocket::BeginAttempt(const QString& host, const QString& sender, const QByteArray& message)
{
    Close();
    DropSocket();
    m_result = false;
    m_status = EDeliveryStatus::Temporary;
    m_statusText.clear();
    m_statusIsReply = false;
    m_usedTls = false;
    // SNI names a host, never an address (RFC 6066 section 3).
    in6_addr address{};
    const QByteArray hostBytes = host.toLatin1();
    const bool literal = ::inet_pton(AF_INET, hostBytes.constData(), &address) == 1
                         || ::inet_pton(AF_INET6, hostBytes.constData(), &address) == 1;
    m_serverName = literal ? QByteArray() : hostBytes;
    m_hostName = hostBytes;
    m_sender = sender.toLatin1();
    m_message = message;
}

void CSmtpClientSocket::Converse(const QString& recipients)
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
    m_tlsFailed = false;
    // On the implicit TLS port the handshake comes first; the greeting is already encrypted.
    if (m_implicitTls && !StartTlsSession())
        return;
    RunDialogue();
}

void CSmtpClientSocket::SetSmartHost(const QString& user, const QString& password,
                                     const QByteArray& fingerprint)
{
    m_smartHost = true;
    m_user = user;
    m_password = password;
    m_fingerprint = fingerprint;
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
            if (step.refusalFrom > 0 && code >= step.refusalFrom && code < 600) {
                m_step = step.refused;
                continue;
            }
            // No QUIT: the connection stays open until the owner drops the client.
            Log(QStringLiteral("Invalid response, expecting %1.").arg(step.expectedCode));
            if (!m_result) {
                m_status = Refusal(step, code);
                m_statusIsReply = !m_replyText.isEmpty();
                m_statusText = m_statusIsReply ? QString::fromLatin1(m_replyText).replace(u'\n', u' ')
                                               : m_readFailure;
            }
            if (m_step >= EStep::SecureEhlo)
                LogError(QStringLiteral("The smart host did not take %1: %2")
                             .arg(m_step >= EStep::AuthPlain ? QStringLiteral("the login")
                                                            : QString::fromLatin1(step.command).trimmed(),
                                  m_statusText));
            return;
        }
        // The host has taken the message; nothing after this, not even a failed QUIT, undoes it.
        if (m_step == EStep::MessageText) {
            m_result = true;
            m_status = EDeliveryStatus::Accepted;
        }
        if ((m_step == EStep::StartTls || m_step == EStep::SecureStartTls) && !StartTlsSession())
            return;
        if (m_step == EStep::SecureEhlo && !SmartHostCanGoOn())
            return;
        m_step = NextStep(step);
    }
    Close();
}

bool CSmtpClientSocket::StartTlsSession()
{
    // Anything the host sent before the handshake is not part of the encrypted dialogue
    // (RFC 3207 section 4.2).
    m_input.clear();
    // A smart host's certificate is checked: against the trust store and the host's name, or
    // against the pinned fingerprint, which also stands for self-signed certificates.
    const bool verify = m_smartHost && m_fingerprint.isEmpty();
    auto channel = std::make_unique<CTlsChannel>(verify ? CTlsContext::VerifyingClient()
                                                        : CTlsContext::Client(),
                                                 m_fd, m_serverName);
    if (verify && channel->IsValid() && !channel->ExpectPeerName(m_hostName)) {
        FailSmartHost(QStringLiteral("TLS handshake failed: '%1' cannot be checked against a "
                                     "certificate").arg(QString::fromLatin1(m_hostName)));
        m_tlsFailed = true;
        return false;
    }
    const int timeoutMs = int(std::chrono::milliseconds(IoTimeout()).count());
    if (!channel->IsValid()
        || !channel->RunHandshake(timeoutMs, [this] { return m_stop && m_stop->IsRequested(); })) {
        const QString failure = verify ? channel->VerifyFailure() : QString();
        m_statusText = QStringLiteral("TLS handshake failed: ")
                       + (failure.isEmpty() ? channel->ErrorText()
                                            : QStringLiteral("the certificate of %1 is not trusted: %2")
                                                  .arg(QString::fromLatin1(m_hostName), failure));
        m_smartHost ? LogError(m_statusText) : Log(m_statusText);
        m_tlsFailed = true;
        return false;
    }
    if (m_smartHost && !m_fingerprint.isEmpty() && !CheckPinnedCertificate(*channel)) {
        m_tlsFailed = true;
        return false;
    }
    m_tls = std::move(channel);
    m_usedTls = true;
    Log(QStringLiteral("TLS started (%1)").arg(m_tls->Description()));
    return true;
}

bool CSmtpClientSocket::ReplyOffersStartTls() const
{
    // "250-STARTTLS" or "250 STARTTLS" among the lines of the EHLO reply (RFC 3207 section 4).
    for (const QByteArray& line : m_replyText.split('\n')) {
        if (line.size() > 4 && line.mid(4).trimmed().toUpper() == "STARTTLS")
            return true;
    }
    return false;
}

bool CSmtpClientSocket::CheckPinnedCertificate(const CTlsChannel& channel)
{
    const QString shown = channel.PeerSha256();
    const QByteArray digest = QByteArray::fromHex(shown.toLatin1().replace(':', QByteArray()));
    if (!digest.isEmpty() && digest == m_fingerprint)
        return true;
    FailSmartHost(QStringLiteral("TLS handshake failed: the certificate of %1 has the SHA-256 "
                                 "fingerprint %2, not the pinned one")
                      .arg(QString::fromLatin1(m_hostName), shown.isEmpty() ? QStringLiteral("(none)") : shown));
    return false;
}

bool CSmtpClientSocket::ReplyOffersAuth(const QByteArray& name) const
{
    // "250-AUTH PLAIN LOGIN"; some hosts still write the old "250-AUTH=LOGIN" as well.
    for (const QByteArray& line : m_replyText.split('\n')) {
        const QList<QByteArray> words = line.mid(4).trimmed().toUpper().replace('=', ' ').split(' ');
        if (words.value(0) == "AUTH" && words.mid(1).contains(name))
            return true;
    }
    return false;
}

bool CSmtpClientSocket::SmartHostCanGoOn()
{
    if (!m_tls && !ReplyOffersStartTls()) {
        FailSmartHost(QStringLiteral("The smart host %1 does not offer STARTTLS; nothing is sent "
                                     "to it without encryption.").arg(QString::fromLatin1(m_hostName)));
        return false;
    }
    if (m_tls && !m_user.isEmpty() && !ReplyOffersAuth("PLAIN") && !ReplyOffersAuth("LOGIN")) {
        FailSmartHost(QStringLiteral("The smart host %1 offers neither AUTH PLAIN nor AUTH LOGIN.")
                          .arg(QString::fromLatin1(m_hostName)));
        return false;
    }
    return true;
}

void CSmtpClientSocket::FailSmartHost(const QString& why)
{
    m_status = EDeliveryStatus::Temporary;
    m_statusIsReply = false;
    m_statusText = why;
    LogError(why);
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
    case EArgument::PlainLogin:
    case EArgument::User:
    case EArgument::Password: {
        // Credentials go out over TLS only and are logged as "****". The table never gets
        // here without TLS; should it, the connection is dropped rather than the secret sent.
        if (!m_tls) {
            DropSocket();
            return false;
        }
        QByteArray secret;
        if (step.argument == EArgument::PlainLogin)
            secret = '\0' + m_user.toUtf8() + '\0' + m_password.toUtf8();
        else
            secret = (step.argument == EArgument::User ? m_user : m_password).toUtf8();
        if (!SendLine(line + secret.toBase64(), false))
            return false;
        Log(QString::fromLatin1(line) + QStringLiteral("****"));
        return true;
    }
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
    if (step.step == EStep::Greeting && m_smartHost)
        return EStep::SecureEhlo;
    if (step.step == EStep::SecureEhlo) {
        if (!m_tls)
            return EStep::SecureStartTls;
        if (m_user.isEmpty())
            return EStep::MailFrom;
        return ReplyOffersAuth("PLAIN") ? EStep::AuthPlain : EStep::AuthLogin;
    }
    if (step.step == EStep::Ehlo && m_tlsAllowed && !m_tls && ReplyOffersStartTls())
        return EStep::StartTls;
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
        // Bytes that TLS holds already are not reported by the socket.
        if (!m_tls || !m_tls->HasPendingInput()) {
            const EWaitResult w = WaitForSocket(m_fd, m_waitFor, RemainingMs(deadline), m_stop);
            if (w == EWaitResult::Stopped || w == EWaitResult::Failed) {
                m_readFailure = w == EWaitResult::Stopped ? QStringLiteral("relay stopped")
                                                          : QStringLiteral("connection lost");
                return false;
            }
            if (w == EWaitResult::TimedOut)
                continue;
        }
        char buffer[4096];
        const qsizetype n = Receive(buffer, sizeof buffer);
        if (n > 0) {
            m_input.append(buffer, n);
        } else if (n == 0) {
            m_readFailure = QStringLiteral("connection closed by the host");
            OnPeerClosed();
            return false;
        } else if (n != kAgain) {
            m_readFailure = QStringLiteral("connection lost");
            return false;
        }
    }
}

qsizetype CSmtpClientSocket::Receive(char* buffer, qsizetype size)
{
    m_waitFor = POLLIN;
    if (!m_tls) {
        const ssize_t n = ::recv(m_fd, buffer, size_t(size), 0);
        return n < 0 && IsTransientSocketError(errno) ? kAgain : qsizetype(n);
    }
    qsizetype got = 0;
    switch (m_tls->Read(buffer, size, &got)) {
    case CTlsChannel::EResult::Done:
        return got;
    case CTlsChannel::EResult::WantWrite:
        m_waitFor = POLLOUT;
        return kAgain;
    case CTlsChannel::EResult::WantRead:
        return kAgain;
    case CTlsChannel::EResult::Closed:
        return 0;
    case CTlsChannel::EResult::Failed:
        break;
    }
    Log(QStringLiteral("TLS error: ") + m_tls->ErrorText());
    return -1;
}

void CSmtpClientSocket::WaitForClose(int timeoutMs)
{
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_fd >= 0 && RemainingMs(deadline) > 0) {
        if ((!m_tls || !m_tls->HasPendingInput())
            && WaitForSocket(m_fd, m_waitFor, RemainingMs(deadline), m_stop) != EWaitResult::Ready)
            return;
        char buffer[4096];
        const qsizetype n = Receive(buffer, sizeof buffer);
        if (n == 0 || (n < 0 && n != kAgain)) {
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
        short waitFor = POLLOUT;
        qsizetype n = 0;
        if (m_tls) {
            const CTlsChannel::EResult result = m_tls->Write(bytes.constData() + sent, bytes.size() - sent, &n);
            if (result == CTlsChannel::EResult::WantRead)
                waitFor = POLLIN;
            else if (result != CTlsChannel::EResult::Done && result != CTlsChannel::EResult::WantWrite)
                return false;
        } else {
            n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && !IsTransientSocketError(errno))
                return false;
        }
        if (n > 0) {
            sent += n;
            deadline = WaitClock::now() + IoTimeout();
            continue;
        }
        const EWaitResult w = WaitForSocket(m_fd, waitFor, RemainingMs(deadline), m_stop);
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
    if (m_tls) {
        m_tls->Shutdown();
        m_tls.reset();
    }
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

void CSmtpClientSocket::LogError(const QString& text)
{
    if (m_events)
        m_events->OnError(text);
}
