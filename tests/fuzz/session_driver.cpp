/*
 * Implements the fuzz host, the log reader and the synchronous driver. Run starts the session,
 * sends each chunk through the client's end of a socket pair, and calls the session's read
 * handling right after. Between steps it drains every reply into one buffer. Both ends get large
 * send buffers so that neither side's write blocks while the other is not reading.
 */
#include "session_driver.h"

#include "base/server_events.h"
#include "net/session_connection.h"

#include "fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Replies to one chunk must fit into the socket: the session waits for room otherwise, and
// nothing reads while it waits. A chunk holds at most a few thousand commands.
constexpr int kSocketBuffer = 4 * 1024 * 1024;

void EnlargeSendBuffer(int fd)
{
    // Beyond the system's maximum only with the privilege; otherwise as much as it allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

// Chunk sizes from a small generator: mostly short pieces (a line cut anywhere), some whole
// receives.
class CChunks
{
public:
    // A zero seed keeps the state at zero, which means whole receives. The constant is odd, so any
    // seed from 1 to 255 gives a nonzero state.
    explicit CChunks(quint8 seed) : m_state(seed ? 0x9E3779B9u * seed : 0) {}

    qsizetype Next()
    {
        if (m_state == 0)
            return CSessionConnection::kReceiveChunk;
        // Xorshift steps map a nonzero state to a nonzero state, so a seeded generator never falls
        // back to whole receives.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        static const qsizetype kSizes[] = {1, 2, 3, 5, 7, 16, 100, 512, 1500, 4096};
        return kSizes[m_state % (sizeof kSizes / sizeof kSizes[0])];
    }

private:
    quint32 m_state;
};

} // namespace

bool CFuzzHost::Authenticate(const QString& user, const QString& password) const
{
    return (user.compare(QLatin1String("alice"), Qt::CaseInsensitive) == 0
            && password.compare(QLatin1String("secret"), Qt::CaseInsensitive) == 0)
        || (user.compare(QLatin1String("bob"), Qt::CaseInsensitive) == 0
            && password.compare(QLatin1String("pw"), Qt::CaseInsensitive) == 0);
}

void CFuzzHost::PostEvent(int type, const QString& text, quint64)
{
    events.append({type, text});
}

QList<SExchange> ReadExchanges(const QList<CFuzzHost::SEvent>& events, const QByteArray& prefix,
                               bool (*isNote)(const QByteArray& line),
                               bool (*awaitsMore)(const QByteArray& reply))
{
    // The first exchange has no verb and holds the greeting, which is the first reply expected.
    QList<SExchange> exchanges{SExchange()};
    bool expectReply = true;   // the greeting
    for (const CFuzzHost::SEvent& event : events) {
        if (event.type != kEventLogLine)
            continue;
        const QByteArray line = event.text.toLatin1();
        if (!line.startsWith(prefix))
            continue;
        const QByteArray text = line.mid(prefix.size());
        if (isNote(text))
            continue;
        if (expectReply) {
            exchanges.last().replies.append(text);
            // A reply such as "354 ..." keeps the expectation, so the reply at the end of the data
            // lands in the same exchange as replies[1].
            expectReply = awaitsMore(text);
            continue;
        }
        // A line without a blank gives -1 here, so the whole line becomes both the verb and the
        // argument.
        const qsizetype blank = text.indexOf(' ');
        exchanges.append({text.left(blank), text.mid(blank + 1), {}});
        expectReply = true;
    }
    return exchanges;
}

CSessionDriver::CSessionDriver()
{
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0,
               QStringLiteral("socketpair: %1").arg(errno));
    m_clientFd = fds[0];
    m_sessionFd = fds[1];
    EnlargeSendBuffer(m_sessionFd);
    EnlargeSendBuffer(m_clientFd);
}

CSessionDriver::~CSessionDriver()
{
    // Only the client's end is closed here, because the session takes over the other end.
    if (m_clientFd >= 0)
        ::close(m_clientFd);
}

void CSessionDriver::Run(CSessionConnection& session, const QByteArray& input, quint8 chunking)
{
    const bool started = session.Start();
    Drain();
    CChunks chunks(chunking);
    qsizetype position = 0;
    while (started && position < input.size() && !session.IsEnding()) {
        // The last chunk is cut to the bytes left, e.g. 4096 drawn with 10 left sends 10.
        const qsizetype size = std::min(chunks.Next(), input.size() - position);
        const ssize_t sent = ::send(m_clientFd, input.constData() + position, size_t(size),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            break;   // the session has closed its end
        position += sent;
        session.OnReadable();
        Drain();
    }
    if (started && !session.IsEnding()) {
        ::shutdown(m_clientFd, SHUT_WR);
        session.OnReadable();
    }
    session.Finish();
    Drain();
}

void CSessionDriver::Drain()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_clientFd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero means the session closed its end, and -1 means nothing is waiting.
        if (n <= 0)
            return;
        m_replies.append(buffer, n);
    }
}
