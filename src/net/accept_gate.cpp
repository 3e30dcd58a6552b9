/*
 * Admit checks, in order, the descriptor number, the overall limit, the per-address cap, the IP
 * filter and the login lock-out. It counts an admitted connection under the mutex until Release
 * gives it back. SetDescriptorLimit records the process limit and opens a spare descriptor on
 * /dev/null. RefuseOneWaiting closes that spare for a moment, so that one connection can be taken
 * off a full backlog and refused. The static helpers raise the descriptor limit, read a peer's
 * address, send a refusal line before the close, and map each admission to its reply and its log
 * text.
 */
#include "net/accept_gate.h"

#include "base/ip_filter.h"
#include "net/login_guard.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

CAcceptGate::CAcceptGate(const CLoginGuard* guard) : m_guard(guard)
{
}

CAcceptGate::~CAcceptGate()
{
    if (m_spareDescriptor >= 0)
        ::close(m_spareDescriptor);
}

void CAcceptGate::SetDescriptorLimit(int limit)
{
    m_descriptorLimit = limit;
    // The spare is opened only while none is held, so a second call does not open another; if the
    // open fails it stays -1, and RefuseOneWaiting then accepts without freeing one.
    if (m_spareDescriptor < 0)
        m_spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int CAcceptGate::SessionRoom() const
{
    // A limit of zero or less means none is known, so only rules.connectionsLimit bounds the
    // sessions.
    if (m_descriptorLimit <= 0)
        return INT_MAX;
    // With a limit of 1024 there is room for (1024 - 64) / 4 = 240 sessions; any limit below 68
    // still leaves room for one.
    return qMax(1, (m_descriptorLimit - kReservedDescriptors) / kDescriptorsPerSession);
}

// With a limit of 1024, a descriptor of 992 (1024 - 64 / 2) or more is refused as NoDescriptors
// before the lock is taken. The later checks run under the lock, so each count is read and raised
// in one step.
EAdmission CAcceptGate::Admit(int descriptor, const QString& address, const SAcceptRules& rules,
                              qint64 nowMs)
{
    // Descriptors are handed out lowest first, so a number this high means that nearly all of
    // them are taken, whoever holds them: the session thread could not even make its event
    // loop (which ends the whole process in the library).
    if (m_descriptorLimit > 0 && descriptor >= m_descriptorLimit - kReservedDescriptors / 2)
        return EAdmission::NoDescriptors;
    QMutexLocker locker(&m_lock);
    // The limit is checked before the filter, as it always was.
    if (m_open >= qMin(rules.connectionsLimit, SessionRoom()))
        return EAdmission::TooManyUsers;
    // A cap of zero or less turns the per-address check off.
    if (rules.perAddressLimit > 0 && m_openFrom.value(address) >= rules.perAddressLimit)
        return EAdmission::TooManyFromAddress;
    if (!IsAddressAllowed(rules.ipFilterMode, rules.ipFilter, address))
        return EAdmission::Forbidden;
    if (m_guard && m_guard->IsLockedOut(address, nowMs))
        return EAdmission::LockedOut;
    // The counts grow only here, so a refused connection needs no Release.
    ++m_open;
    ++m_openFrom[address];
    return EAdmission::Admitted;
}

void CAcceptGate::Release(const QString& address)
{
    QMutexLocker locker(&m_lock);
    const auto found = m_openFrom.find(address);
    if (found == m_openFrom.end())
        return;   // never admitted: nothing to give back
    --m_open;
    // An address whose count reaches zero leaves the hash, so the hash holds only addresses with
    // open connections.
    if (--found.value() <= 0)
        m_openFrom.erase(found);
}

int CAcceptGate::OpenConnections() const
{
    QMutexLocker locker(&m_lock);
    return m_open;
}

int CAcceptGate::OpenConnectionsFrom(const QString& address) const
{
    QMutexLocker locker(&m_lock);
    return m_openFrom.value(address);
}

bool CAcceptGate::RefuseOneWaiting(int listenDescriptor, const QByteArray& reply)
{
    // Closing the spare frees a descriptor for accept4; the spare is opened again afterwards,
    // whether or not a connection was taken.
    if (m_spareDescriptor >= 0) {
        ::close(m_spareDescriptor);
        m_spareDescriptor = -1;
    }
    const int taken = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (taken >= 0)
        RefuseConnection(taken, reply);
    m_spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return taken >= 0;
}

int CAcceptGate::RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // Only the soft limit moves; if setrlimit fails, the old soft limit is returned.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // Descriptor numbers are ints; an "unlimited" limit is as good as the largest of them.
    return limit.rlim_cur >= rlim_t(INT_MAX) ? INT_MAX : int(limit.rlim_cur);
}

QString CAcceptGate::PeerAddress(int descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return QString();
    char text[INET6_ADDRSTRLEN] = {};
    // Other address families leave the buffer empty and give an empty string.
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof(text));
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    }
    return QString::fromLatin1(text);
}

void CAcceptGate::RefuseConnection(int descriptor, const QByteArray& reply)
{
    if (!reply.isEmpty()) {
        const QByteArray line = reply + "\r\n";
        // Whatever does not fit is lost with the connection; the close follows anyway.
        [[maybe_unused]] const ssize_t sent =
            ::send(descriptor, line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(descriptor);
}

// TooManyFromAddress gets the same reply as TooManyUsers.
QByteArray CAcceptGate::ReplyFor(EAdmission admission, const SRefusalReplies& replies)
{
    switch (admission) {
    case EAdmission::TooManyUsers:
    case EAdmission::TooManyFromAddress:
        return replies.tooManyUsers;
    case EAdmission::Forbidden:
        return replies.forbidden;
    case EAdmission::LockedOut:
        return replies.lockedOut;
    case EAdmission::Admitted:
    case EAdmission::NoDescriptors:
        break;
    }
    return QByteArray();
}

QString CAcceptGate::DenialText(EAdmission admission)
{
    switch (admission) {
    case EAdmission::TooManyUsers:
        return QStringLiteral("Connection denied: Too many users!");
    case EAdmission::TooManyFromAddress:
        return QStringLiteral("Connection denied: Too many connections from this address.");
    case EAdmission::Forbidden:
        return QStringLiteral("Connection denied: IP address was rejected by the server.");
    case EAdmission::LockedOut:
        return QStringLiteral("Connection denied: Too many failed logins from this address.");
    case EAdmission::NoDescriptors:
        return QStringLiteral("Connection denied: the server is out of open-file descriptors.");
    case EAdmission::Admitted:
        break;
    }
    return QString();
}
