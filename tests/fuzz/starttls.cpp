// The STARTTLS (SMTP) and STLS (POP3) boundary: whatever a client sends after that line in the
// same packet came in plain text, where anyone on the way can add to it, so none of it may be
// taken as a command once TLS is on. The first byte of an input chooses the protocol (its lowest
// bit); the rest goes to a real session in one send, before the session reads anything, so that
// it arrives in one receive, as a packet would.
//
// The handshake is a real one: a client on a thread of its own reads the replies in plain text
// until the session's "ready" reply, then does the client side of the handshake, sends QUIT
// through TLS and reads until the end. The session runs on the fuzzer's thread, without an event
// loop. Afterwards:
//   - nothing came in plain text after the ready reply;
//   - the handshake worked (the bytes that followed the line were never taken as TLS records);
//   - after the ready reply the session's log holds only its TLS lines and the QUIT the client
//     sent through TLS with its one reply, and that reply is all the client read through TLS.
// An input without an accepted STARTTLS / STLS is only run (no crash, no leak, no hang).
#include "fuzz_support.h"
#include "session_driver.h"

#include "base/server_events.h"
#include "net/session_connection.h"
#include "net/session_package.h"
#include "net/tls_certificate.h"
#include "net/tls_channel.h"
#include "net/tls_context.h"
#include "pop3/pop3_connection.h"
#include "smtp/smtp_connection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Everything one receive of the session takes at most, so that the input is one packet.
constexpr size_t kMaxInput = CSessionConnection::kReceiveChunk;
// Bounds for a peer that should answer at once; reached only when something hangs. Generous:
// on a loaded machine, at the lowest priority, a handshake under the sanitizers can take seconds.
constexpr int kWaitMs = 60000;

struct SProtocol
{
    QByteArray logPrefix;
    QByteArray command;     // how the log line of the command that asks for TLS begins
    QByteArray ready;       // the reply after which the handshake starts
    QByteArray quitReply;   // the reply to QUIT
};

const SProtocol kSmtp{"<SMTP> ", "STARTTLS ", "220 Ready to start TLS", "221 Bye"};
const SProtocol kPop3{"<POP3> ", "STLS ", "+OK Begin TLS negotiation", "+OK session ended"};

std::shared_ptr<const CTlsContext> ServerContext()
{
    static std::shared_ptr<const CTlsContext> context = [] {
        static QTemporaryDir folder;
        const QString certificate = folder.filePath(QStringLiteral("server.crt"));
        const QString key = folder.filePath(QStringLiteral("server.key"));
        QString error;
        FUZZ_CHECK(CreateSelfSignedCertificate(QStringLiteral("mail.local.test"), certificate, key,
                                               &error),
                   error);
        std::shared_ptr<const CTlsContext> made = CTlsContext::CreateServer(certificate, key, &error);
        FUZZ_CHECK(made, error);
        return made;
    }();
    return context;
}

// The client's side after the input has gone out: what it read in plain text, whether it
// reached and finished the handshake, and what it read through TLS after its QUIT.
struct SClientView
{
    QByteArray plain;            // up to and including the ready reply
    QByteArray plainAfterReady;  // anything the session sent in plain text after it
    bool sawReady = false;
    bool handshakeDone = false;
    QString handshakeError;
    QByteArray secure;
};

// Waits up to kWaitMs for `events` on `fd`. libFuzzer's timer signal, which arrives every second
// in any thread, interrupts a wait: that is not its end.
bool WaitFor(int fd, short events)
{
    QDeadlineTimer deadline(kWaitMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const int polled = ::poll(&p, 1, int(deadline.remainingTime()));
        if (polled >= 0 || errno != EINTR)
            return polled > 0;
        if (deadline.hasExpired())
            return false;
    }
}

bool WaitReadable(int fd)
{
    return WaitFor(fd, POLLIN);
}

bool IsWait(CTlsChannel::EResult result)
{
    return result == CTlsChannel::EResult::WantRead || result == CTlsChannel::EResult::WantWrite;
}

// Waits for what the TLS library asked for; false when it does not come.
bool Wait(int fd, CTlsChannel::EResult result)
{
    return WaitFor(fd, result == CTlsChannel::EResult::WantWrite ? POLLOUT : POLLIN);
}

void RunClient(int fd, const SProtocol& protocol, SClientView* view)
{
    // However the client ends, the session then sees the end of its input instead of waiting.
    struct SHangUp
    {
        int fd;
        ~SHangUp() { ::shutdown(fd, SHUT_RDWR); }
    } hangUp{fd};
    const QByteArray readyLine = protocol.ready + "\r\n";
    QByteArray received;
    while (WaitReadable(fd)) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        received.append(buffer, n);
        // The ready reply is a line of its own: at the start, or after another reply's CR LF.
        const qsizetype at = received.startsWith(readyLine) ? 0 : received.indexOf("\r\n" + readyLine);
        if (at >= 0) {
            const qsizetype end = (at == 0 ? 0 : at + 2) + readyLine.size();
            view->sawReady = true;
            view->plain = received.left(end);
            view->plainAfterReady = received.mid(end);
            break;
        }
    }
    if (!view->sawReady) {
        view->plain = received;
        return;
    }

    CTlsChannel channel(CTlsContext::Client(), fd, QByteArray("mail.local.test"));
    if (!channel.RunHandshake(kWaitMs, [] { return false; })) {
        view->handshakeError = channel.ErrorText();
        return;
    }
    view->handshakeDone = true;
    const QByteArray quit = "QUIT\r\n";
    for (qsizetype written = 0; written < quit.size();) {
        qsizetype n = 0;
        const CTlsChannel::EResult result =
            channel.Write(quit.constData() + written, quit.size() - written, &n);
        if (result == CTlsChannel::EResult::Done)
            written += n;
        else if (!IsWait(result) || !Wait(fd, result))
            return;
    }
    for (;;) {
        char buffer[4096];
        qsizetype got = 0;
        const CTlsChannel::EResult result = channel.Read(buffer, sizeof buffer, &got);
        if (result == CTlsChannel::EResult::Done)
            view->secure.append(buffer, got);
        else if (!IsWait(result) || !Wait(fd, result))
            return;
    }
}

// Feeds the session what is waiting on its socket until it ends. Once everything sent in plain
// text is taken and TLS is not on, nothing more will come: the client's sending side is closed
// then, so that the session sees the end of its input.
void RunSession(CSessionConnection& session, int sessionFd, int clientFd)
{
    if (!session.Start())
        return;
    bool clientClosed = false;
    while (!session.IsEnding()) {
        int waiting = 0;
        ::ioctl(sessionFd, FIONREAD, &waiting);
        if (waiting == 0 && !session.IsTlsActive() && !clientClosed) {
            ::shutdown(clientFd, SHUT_WR);
            clientClosed = true;
        }
        FUZZ_CHECK(WaitReadable(sessionFd), QStringLiteral("the session got nothing to read"));
        session.OnReadable();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    ServerContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0 || size - 1 > kMaxInput)
        return 0;
    const bool pop3 = bytes[0] & 1;
    const SProtocol& protocol = pop3 ? kPop3 : kSmtp;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));

    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0,
               QStringLiteral("socketpair: %1").arg(errno));
    const int clientFd = fds[0];
    const int sessionFd = fds[1];
    FUZZ_CHECK(::send(clientFd, input.constData(), size_t(input.size()), MSG_NOSIGNAL) == input.size(),
               QStringLiteral("the input does not fit into the socket"));

    CFuzzFolder folder;
    CFuzzHost host(folder.File(QStringLiteral("mail/")));
    CSessionPackage package;
    package.host = &host;
    package.socket = sessionFd;
    package.tls = ServerContext();
    package.localDomains = {QStringLiteral("local.test")};
    package.serverId = QStringLiteral("Larkspan Mail Server (1.0.0.0)");

    SClientView view;
    std::thread client(RunClient, clientFd, std::cref(protocol), &view);
    {
        CIdleSessionThread thread(package);
        if (pop3) {
            CPop3Connection session(&thread, package);
            RunSession(session, sessionFd, clientFd);
            session.Finish();
        } else {
            CSmtpConnection session(&thread, package);
            RunSession(session, sessionFd, clientFd);
            session.Finish();
        }
    }
    client.join();
    ::close(clientFd);

    if (!view.sawReady)
        return 0;
    FUZZ_CHECK(view.plainAfterReady.isEmpty(),
               QStringLiteral("in plain text after the ready reply: ") + Escaped(view.plainAfterReady));
    FUZZ_CHECK(view.handshakeDone, QStringLiteral("handshake failed: ") + view.handshakeError);

    // The session's log from the ready reply on: the reply logged right after the command, since
    // a client may send the reply's text as a command line of its own before it.
    QList<QByteArray> after;
    bool seenReady = false;
    QByteArray previous;
    for (const CFuzzHost::SEvent& event : host.events) {
        if (event.type != kEventLogLine)
            continue;
        const QByteArray line = event.text.toLatin1();
        if (!line.startsWith(protocol.logPrefix))
            continue;
        const QByteArray text = line.mid(protocol.logPrefix.size());
        if (seenReady && !text.startsWith("TLS "))
            after.append(text);
        seenReady = seenReady || (text == protocol.ready && previous.startsWith(protocol.command));
        previous = text;
    }
    const QList<QByteArray> expected = {"QUIT ", protocol.quitReply};
    QByteArray afterText;
    for (const QByteArray& line : after)
        afterText += line + '\n';
    FUZZ_CHECK(after == expected, QStringLiteral("logged after the ready reply:\n") + Escaped(afterText));
    FUZZ_CHECK(view.secure == protocol.quitReply + "\r\n",
               QStringLiteral("read through TLS: ") + Escaped(view.secure));
    return 0;
}
