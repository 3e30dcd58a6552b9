/*
 * Asks one DNS server a question over UDP and collects the data of the answer records as strings.
 * Query resets the per-query state, resolves the server (or the first nameserver in resolv.conf)
 * and opens a connected datagram socket. Converse then sends and waits, resending up to m_sends
 * times with a wait of m_waitMs each. A non-authoritative reply that names another server may be
 * followed there, but g_referrals caps such hops for the whole process, and a truncated reply is
 * asked again over TCP. Callers read the outcome from results together with m_error,
 * m_responseCode, m_answerTtl and m_whole.
 */
#include "relay/dns_lookup.h"

#include "relay/dns_message.h"
#include "relay/stop_signal.h"

#include <QFile>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// It is shared by all lookups on any thread, hence atomic; it is only ever raised, so once
// kMaxReferrals hops have been made, no further referral is followed.
std::atomic<int> g_referrals{0};
constexpr int kMaxReferrals = 3;
// This is the receive buffer for one UDP answer; recv cuts a longer datagram to this size.
constexpr int kDatagramLimit = 4096;

// Writes all of `bytes` to the non-blocking stream `fd` before `deadline`.
bool SendAll(int fd, const QByteArray& bytes, WaitClock::time_point deadline, const CStopSignal* stop)
{
    // Each pass waits for the socket to be writable first, so a full send buffer costs time
    // against the deadline instead of spinning; a transient error just tries again.
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (WaitForSocket(fd, POLLOUT, RemainingMs(deadline), stop) != EWaitResult::Ready)
            return false;
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && !IsTransientSocketError(errno))
            return false;
        if (n > 0)
            sent += n;
    }
    return true;
}

// Reads exactly `size` bytes from the non-blocking stream `fd` before `deadline`.
bool ReceiveAll(int fd, char* buffer, int size, WaitClock::time_point deadline, const CStopSignal* stop)
{
    int got = 0;
    while (got < size) {
        if (WaitForSocket(fd, POLLIN, RemainingMs(deadline), stop) != EWaitResult::Ready)
            return false;
        const ssize_t n = ::recv(fd, buffer + got, size_t(size - got), 0);
        // A zero-byte read means the peer closed before all bytes came, which counts as failure
        // here.
        if (n == 0 || (n < 0 && !IsTransientSocketError(errno)))
            return false;
        if (n > 0)
            got += int(n);
    }
    return true;
}

}  // namespace

int CDnsLookup::ReferralCount()
{
    return g_referrals.load();
}

void CDnsLookup::SetRetry(int waitMs, int sends)
{
    // Zero or negative values become 1, so there is always at least one send and a wait of at
    // least 1 ms.
    m_waitMs = waitMs > 0 ? waitMs : 1;
    m_sends = sends > 0 ? sends : 1;
}

bool CDnsLookup::Lookup(const QString& server, const QString& domain, QStringList& results)
{
    return Query(server, domain, CDnsMessage::kTypeMx, results);
}

bool CDnsLookup::Query(const QString& server, const QString& domain, quint16 type, QStringList& results)
{
    // Every result of the previous query is cleared first, so a query that fails leaves no old
    // answers to be read.
    m_error.clear();
    m_responseCode = -1;
    m_answerTtl = -1;
    m_answers.clear();
    m_whole = false;
    m_type = type;
    results.clear();

    sockaddr_in& address = m_address;
    if (!ResolveServer(server, address)) {
        m_error = QStringLiteral("Unable to resolve '%1'").arg(server);
        return false;
    }
    // A failed connect is not fatal here: the socket is still closed below, and the connect error
    // is reported only when the packet itself is valid.
    int connectError = 0;
    int fd = OpenSocket(address, connectError);
    if (fd < 0) {
        m_error = QStringLiteral("Unable to bind local address");
        return false;
    }
    m_domain = domain.toLatin1();
    NewQueryId();
    // An empty packet means the domain could not be built into a query; that is reported ahead of
    // any connect error.
    if (m_packet.isEmpty())
        m_error = QStringLiteral("Query is not a valid domain");
    else if (connectError != 0)
        m_error = QStringLiteral("Unable to send UDP request (%1)").arg(unsigned(connectError));
    else
        Converse(fd, results);
    // Converse takes fd by reference and may replace it with a socket to a referred server, or
    // leave -1.
    if (fd >= 0)
        ::close(fd);
    return true;
}

void CDnsLookup::NewQueryId()
{
    // A fresh unpredictable id for every query: together with the connected socket it keeps
    // a forged datagram from being taken for the answer.
    m_queryId = quint16(QRandomGenerator::system()->bounded(0x10000));
    CDnsMessage::BuildQuery(m_queryId, m_domain, m_type, m_packet);
}

void CDnsLookup::Converse(int& fd, QStringList& results)
{
    // sends counts the datagrams sent to the current server; each timed-out wait resends the same
    // packet until m_sends is reached.
    int sends = 0;
    for (;;) {
        if (sends == m_sends) {
            m_error = QStringLiteral("DNS request timed out");
            return;
        }
        if (::send(fd, m_packet.constData(), size_t(m_packet.size()), MSG_NOSIGNAL) < 0) {
            m_error = QStringLiteral("Unable to send UDP request (%1)").arg(unsigned(errno));
            return;
        }
        ++sends;

        CDnsMessage reply;
        switch (AwaitAnswer(fd, reply)) {
        case EAnswer::TimedOut:
            continue;
        case EAnswer::Stopped:
            m_error = QStringLiteral("DNS lookup stopped");
            return;
        case EAnswer::Failed:
            return;
        case EAnswer::Taken:
            break;
        }

        // Following a referral opens a new socket and takes a new query id and a fresh send count;
        // the counter is raised before the socket opens, so a failed hop still counts.
        sockaddr_in next{};
        const EReferral referral = CheckReferral(reply, next);
        if (referral == EReferral::Unresolvable)
            return;
        if (referral == EReferral::Follow) {
            g_referrals.fetch_add(1);
            ::close(fd);
            int connectError = 0;
            fd = OpenSocket(next, connectError);  // may leave -1 behind for the caller
            if (fd < 0) {
                m_error = QStringLiteral("Unable to bind local address");
                return;
            }
            if (connectError != 0) {
                m_error = QStringLiteral("Unable to send UDP request (%1)").arg(unsigned(connectError));
                return;
            }
            // The earlier response is dropped; the same question goes to the referred server.
            m_address = next;
            NewQueryId();
            sends = 0;
            continue;
        }
        // m_whole starts from the decoder's verdict and is replaced by the TCP result when the
        // answer was truncated.
        m_whole = reply.complete;
        if (reply.IsTruncated()) {
            // RFC 7766 5: a truncated answer is asked again over TCP. When that fails, the
            // records that fitted are still taken, as they always were for mail hosts.
            m_whole = AskOverTcp(m_address, reply);
        }
        m_responseCode = reply.Rcode();
        m_answers = reply.answers;
        for (const SDnsRecord& record : reply.answers) {
            results.append(record.data);
            // m_answerTtl ends as the smallest TTL among the answers, or stays -1 when there are
            // none; TTLs of 300 and 60 give 60.
            if (m_answerTtl < 0 || record.ttl < m_answerTtl)
                m_answerTtl = record.ttl;
        }
        return;
    }
}

CDnsLookup::EAnswer CDnsLookup::AwaitAnswer(int fd, CDnsMessage& reply) const
{
    // A single deadline covers the whole wait, however many stray datagrams arrive before the
    // answer.
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(m_waitMs);
    char buffer[kDatagramLimit];
    for (;;) {
        const EWaitResult wait = WaitForSocket(fd, POLLIN, RemainingMs(deadline), m_stop);
        if (wait == EWaitResult::Stopped)
            return EAnswer::Stopped;
        if (wait == EWaitResult::Failed)
            return EAnswer::Failed;
        if (wait == EWaitResult::TimedOut) {
            // A timed-out wait while RemainingMs is still above zero just waits again.
            if (RemainingMs(deadline) == 0)
                return EAnswer::TimedOut;
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (IsTransientSocketError(errno))
                continue;
            return EAnswer::Failed;  // for instance the server's port is closed
        }
        // Anything without this query's id is somebody else's datagram: keep waiting.
        if (n < 2 || ((quint8(buffer[0]) << 8) | quint8(buffer[1])) != m_queryId)
            continue;
        reply = CDnsMessage::Decode(QByteArray(buffer, n));
        return EAnswer::Taken;
    }
}

bool CDnsLookup::AskOverTcp(const sockaddr_in& address, CDnsMessage& reply) const
{
    // A non-blocking socket lets connect, send and receive all keep to the same deadline and stop
    // signal.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // The TCP attempt gets its own deadline of m_waitMs for connecting, sending and reading the
    // whole answer.
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(m_waitMs);
    bool taken = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        || errno == EINPROGRESS) {
        // RFC 1035 4.2.2: each message on a stream is preceded by its length in two bytes.
        QByteArray framed;
        framed.append(char(m_packet.size() >> 8));
        framed.append(char(m_packet.size() & 0xFF));
        framed.append(m_packet);
        char length[2];
        if (SendAll(fd, framed, deadline, m_stop) && ReceiveAll(fd, length, 2, deadline, m_stop)) {
            // The length prefix is big-endian: the bytes 0x01 0x2C give 300.
            const int size = (quint8(length[0]) << 8) | quint8(length[1]);
            QByteArray whole(size, '\0');
            // A reply shorter than the two-byte id, one with another id, or one the decoder finds
            // incomplete or still truncated is not taken, and reply then keeps the UDP answer.
            if (size >= 2 && ReceiveAll(fd, whole.data(), size, deadline, m_stop)
                && ((quint8(whole[0]) << 8) | quint8(whole[1])) == m_queryId) {
                CDnsMessage decoded = CDnsMessage::Decode(whole);
                if (decoded.complete && !decoded.IsTruncated()) {
                    reply = decoded;
                    taken = true;
                }
            }
        }
    }
    ::close(fd);
    return taken;
}

CDnsLookup::EReferral CDnsLookup::CheckReferral(const CDnsMessage& reply, sockaddr_in& address) const
{
    // A server that is not authoritative, reports no error and names other servers is asked
    // to pass the question on; only a few such hops are made in the life of the process.
    if (reply.IsAuthoritative() || reply.Rcode() != 0 || reply.nscount == 0
        || g_referrals.load() >= kMaxReferrals || reply.authority.isEmpty())
        return EReferral::None;
    // Only the first authority record is followed, and only when an additional record has the same
    // name, compared without regard to case.
    const QString& target = reply.authority.first().data;
    for (const SDnsRecord& record : reply.additional) {
        if (record.name.compare(target, Qt::CaseInsensitive) == 0) {
            return ResolveHost(record.data.toLatin1(), m_port, address) ? EReferral::Follow
                                                                        : EReferral::Unresolvable;
        }
    }
    return EReferral::None;
}

bool CDnsLookup::ResolveServer(const QString& server, sockaddr_in& address)
{
    QByteArray host = server.toLatin1().trimmed();
    m_port = kDnsPort;
    const qsizetype colon = host.indexOf(':');
    if (colon >= 0) {
        bool ok = false;
        const uint port = host.mid(colon + 1).toUInt(&ok);
        if (!ok || port == 0 || port > 0xFFFF)
            return false;
        m_port = quint16(port);
        host.truncate(colon);
    }
    // An empty host, as in ":5353", falls back to the system nameserver with the given port.
    if (host.isEmpty())
        host = SystemNameserver();
    return !host.isEmpty() && ResolveHost(host, m_port, address);
}

bool CDnsLookup::ResolveHost(const QByteArray& host, quint16 port, sockaddr_in& address)
{
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (host.isEmpty())
        return false;
    // A dotted IPv4 address is used as it stands; any other name goes to getaddrinfo, and the
    // first IPv4 result is taken.
    if (::inet_pton(AF_INET, host.constData(), &address.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

QByteArray CDnsLookup::SystemNameserver()
{
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    while (!file.atEnd()) {
        // Only the first nameserver line that holds an IPv4 address counts, so IPv6 entries are
        // passed over.
        const QList<QByteArray> words = file.readLine().simplified().split(' ');
        in_addr unused{};
        if (words.size() >= 2 && words[0] == "nameserver"
            && ::inet_pton(AF_INET, words[1].constData(), &unused) == 1)
            return words[1];
    }
    return {};
}

int CDnsLookup::OpenSocket(const sockaddr_in& address, int& connectError)
{
    connectError = 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binding to any local address with port 0 lets the system choose the source port.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    // Connecting the datagram socket makes the kernel drop datagrams from other sources and report
    // errors such as a closed port on later calls.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        connectError = errno;
    return fd;
}
