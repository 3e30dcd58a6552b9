// The relay's SMTP client against a host that says anything: the input is everything the host
// sends, and the host closes the connection after its last byte (which may fall anywhere, in
// the middle of a line or of a reply of several lines).
//
// The host hands over one line at a time: the next line goes out once the client has taken
// the one before (the client reports every line it reads and every command it sends, so
// the driver tops up the connection from those reports, without a thread). What the client
// sends and whether it counts the message as delivered are compared with a model of the reply
// rules and the dialogue written here from their description: a reply is read line by line
// (CR dropped, LF ends a line); a line that is not a continuation ("ddd-") ends a reply unless
// it is shorter than three characters; in a reply of several lines only a line with the first
// line's code and no "-" ends it; the reply's code is the number its first three characters
// start with. Each command needs the one expected code, or the dialogue stops; a command sent
// after the host has closed is not sent. The dialogue opens with EHLO; a 5xx to it gets HELO,
// whose reply counts in its place (the connection is a given one, on which the client never
// starts TLS, whatever the host offers). A dialogue that stops before the message was taken is
// a permanent refusal when a 5xx answered MAIL FROM or anything after it, otherwise temporary.
#include "fuzz_support.h"

#include "relay/smtp_client_events.h"
#include "relay/smtp_client_socket.h"

#include <QList>

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kHelo = QStringLiteral("relay.test");
const QString kSender = QStringLiteral("<a@sender.test>");
const QStringList kRecipients = {QStringLiteral("b@remote.test"), QStringLiteral("c@remote.test")};
const QByteArray kMessage = "Subject: t\r\n\r\nbody\r\n..dot\r\n.";
// Keeps every reply below the client's own limit on a reply's size, which the model leaves out.
constexpr size_t kMaxInput = 60000;

// The host: writes its script one line at a time whenever the connection holds nothing unread.
class CScriptedHost : public CSmtpClientEvents
{
public:
    CScriptedHost(int fd, const QByteArray& script) : m_fd(fd)
    {
        for (qsizetype start = 0; start < script.size();) {
            const qsizetype end = script.indexOf('\n', start);
            const qsizetype next = end < 0 ? script.size() : end + 1;
            m_pieces.append(script.mid(start, next - start));
            start = next;
        }
        TopUp();
    }

    void OnLog(const QString&) override { TopUp(); }
    void OnConnected() override { TopUp(); }
    void OnDisconnected() override { TopUp(); }

    void TopUp()
    {
        if (m_closed)
            return;
        int queued = 0;
        if (::ioctl(m_fd, SIOCOUTQ, &queued) != 0 || queued > 0)
            return;
        if (m_next < m_pieces.size()) {
            const QByteArray& piece = m_pieces[m_next++];
            for (qsizetype sent = 0; sent < piece.size();) {
                const ssize_t n = ::send(m_fd, piece.constData() + sent, size_t(piece.size() - sent),
                                         MSG_NOSIGNAL);
                if (n < 0 && errno == EPIPE) {   // the client has closed its end
                    m_closed = true;
                    return;
                }
                FUZZ_CHECK(n > 0, QStringLiteral("the host cannot write: %1").arg(errno));
                sent += n;
            }
        }
        if (m_next == m_pieces.size()) {
            ::shutdown(m_fd, SHUT_WR);
            m_closed = true;
        }
    }

private:
    int m_fd;
    QList<QByteArray> m_pieces;
    qsizetype m_next = 0;
    bool m_closed = false;
};

// The client as its rules describe it, on the same script.
class CModel
{
public:
    explicit CModel(const QByteArray& script) : m_script(script) {}

    void Run()
    {
        // A 5xx before MAIL FROM refuses the host, from MAIL FROM on the message.
        struct SStep { QByteArray command; int expected; bool isMessage; bool refusesMessage; };
        QList<SStep> steps = {{QByteArray(), 220, false, false},
                              {"EHLO " + kHelo.toLatin1(), 250, false, false},
                              {"MAIL FROM: " + kSender.toLatin1(), 250, false, true}};
        for (const QString& r : kRecipients)
            steps.append({"RCPT TO: " + r.toLatin1(), 250, false, true});
        steps.append({"DATA", 354, false, true});
        steps.append({kMessage, 250, true, true});
        steps.append({"QUIT", 221, false, true});
        for (const SStep& step : steps) {
            if (!step.command.isNull())
                Send(step.command);
            int code = ReadReply();
            if (step.command.startsWith("EHLO ") && code >= 500 && code <= 599) {
                Send("HELO " + kHelo.toLatin1());
                code = ReadReply();
            }
            if (code != step.expected) {
                if (!result) {
                    status = code >= 500 && code <= 599 && step.refusesMessage
                                 ? EDeliveryStatus::Permanent
                                 : EDeliveryStatus::Temporary;
                }
                return;
            }
            if (step.isMessage) {
                result = true;
                status = EDeliveryStatus::Accepted;
            }
        }
    }

    QByteArray sent;
    bool result = false;
    EDeliveryStatus status = EDeliveryStatus::Temporary;

private:
    static int Code(const QByteArray& text)
    {
        int code = 0;
        for (int i = 0; i < 3 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            code = code * 10 + (text[i] - '0');
        return code;
    }

    static bool Continues(const QByteArray& line) { return line.size() >= 4 && line[3] == '-'; }

    void Send(const QByteArray& command)
    {
        // The host has closed and everything it sent has been read: the peer is gone.
        if (!m_open || m_pos >= m_script.size()) {
            m_open = false;
            return;
        }
        sent += command + "\r\n";
    }

    bool ReadLine(QByteArray* line)
    {
        if (!m_open)
            return false;
        const qsizetype end = m_script.indexOf('\n', m_pos);
        if (end < 0) {
            m_open = false;
            return false;
        }
        *line = m_script.mid(m_pos, end - m_pos);
        line->replace("\r", "");
        m_pos = end + 1;
        return true;
    }

    int ReadReply()
    {
        QByteArray text;
        QByteArray line;
        int multiLineCode = -1;
        while (ReadLine(&line)) {
            text += line;
            if (line.size() < 3)
                continue;
            if (multiLineCode < 0) {
                if (!Continues(line))
                    break;
                multiLineCode = Code(line);
            } else if (Code(line) == multiLineCode && !Continues(line)) {
                break;
            }
            text += '\n';
        }
        return Code(text);
    }

    QByteArray m_script;
    qsizetype m_pos = 0;
    bool m_open = true;
};

QByteArray ReadAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const QByteArray script(reinterpret_cast<const char*>(bytes), qsizetype(size));

    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0,
               QStringLiteral("socketpair"));
    const int hostFd = fds[0];
    QByteArray sent;
    bool result = false;
    EDeliveryStatus status = EDeliveryStatus::Temporary;
    {
        CScriptedHost host(hostFd, script);
        CSmtpClientSocket client;
        client.SetEvents(&host);
        client.SetHeloName(kHelo);
        client.SetRelayTimeout(5);
        client.DeliverOver(fds[1], kSender, kRecipients.join(QLatin1Char(',')), kMessage);
        result = client.GetResult();
        status = client.Status();
        sent = ReadAll(hostFd);
    }
    ::close(hostFd);

    CModel model(script);
    model.Run();
    FUZZ_CHECK(sent == model.sent, QStringLiteral("the client sent\n%1\nand should have sent\n%2")
                                       .arg(Escaped(sent), Escaped(model.sent)));
    FUZZ_CHECK(result == model.result,
               QStringLiteral("result %1, expected %2").arg(result).arg(model.result));
    FUZZ_CHECK(status == model.status, QStringLiteral("status %1, expected %2")
                                           .arg(int(status)).arg(int(model.status)));
    return 0;
}
