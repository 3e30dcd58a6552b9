// The decision on a new connection, taken when it is accepted and before any thread, socket
// object or TLS handshake exists for it: the connection limit, the cap per client address, the
// IP filter, the refusal of an address after too many failed logins, and the room left for
// descriptors. Every listener of the server asks the same gate, so that one count covers all
// ports; a refused connection costs the server one accept and one close.
//
// It also holds what the accept loop needs when descriptors run out: the soft limit raised to
// the hard one at start, a spare descriptor that lets a listener take one waiting connection
// off its backlog and close it, and the figures that keep a session thread's own descriptors
// (its event loop's wake-up, the files it opens) within reach.
//
// Thread use: Admit runs on the thread that accepts (the main thread); Release may run on any
// thread (a session's end). Both take the object's lock for a short while.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class CLoginGuard;

// What the gate decided about a connection.
enum class EAdmission
{
    Admitted,
    TooManyUsers,         // "ConnectionsLimit", or the sessions the descriptor limit leaves room for
    TooManyFromAddress,   // "MaxConnectionsPerAddress"
    Forbidden,            // the IP filter
    LockedOut,            // too many failed logins from the address (CLoginGuard)
    NoDescriptors,        // the process is close to its descriptor limit
};

// The live rules a connection is judged by, read from the settings at each accept.
struct SAcceptRules
{
    int connectionsLimit = 20;
    int perAddressLimit = 10;   // 0: no cap
    int ipFilterMode = 0;
    QStringList ipFilter;
};

// The replies a plain-text protocol sends before it closes a refused connection; an implicit
// TLS port sends nothing (there is no channel for text before the handshake).
struct SRefusalReplies
{
    QByteArray tooManyUsers;
    QByteArray forbidden;
    QByteArray lockedOut;
};

class CAcceptGate
{
public:
    // Descriptors kept free for the process itself (listeners, log, settings, the relay, the
    // delivery of incoming mail, the library's own) whatever the sessions hold.
    static constexpr int kReservedDescriptors = 64;
    // What one session may hold at once: its socket, its event loop's wake-up, a mail file and
    // a lock file.
    static constexpr int kDescriptorsPerSession = 4;

    // `guard`, when given, is asked whether an address is refused for its failed logins; not
    // owned, it must outlive the gate.
    explicit CAcceptGate(const CLoginGuard* guard = nullptr);
    ~CAcceptGate();

    // Sets the descriptor limit the gate plans with (RaiseDescriptorLimit's answer) and opens
    // the spare descriptor. Main thread, before the first Admit.
    void SetDescriptorLimit(int limit);
    int DescriptorLimit() const { return m_descriptorLimit; }
    // The sessions the descriptor limit leaves room for.
    int SessionRoom() const;

    // Decides on the connection accepted as `descriptor` from `address` (text form) at `nowMs`
    // on the login guard's clock. Admitted counts the connection until Release(address); any
    // other answer counts nothing and the caller closes the descriptor (RefuseConnection).
    EAdmission Admit(int descriptor, const QString& address, const SAcceptRules& rules,
                     qint64 nowMs);
    // The admitted connection from `address` has ended.
    void Release(const QString& address);
    int OpenConnections() const;
    int OpenConnectionsFrom(const QString& address) const;

    // The listener on `listenDescriptor` could not accept (no descriptor was free): gives the
    // spare descriptor up for a moment to take one waiting connection off the backlog, sends it
    // `reply` when not empty, closes it and takes the spare again. True when one was taken.
    bool RefuseOneWaiting(int listenDescriptor, const QByteArray& reply);

    // Raises the soft limit on open descriptors to the hard limit; returns the soft limit in
    // force afterwards (the old one when it could not be raised).
    static int RaiseDescriptorLimit();
    // The peer's address of a connected socket as text (IPv4 for a mapped IPv6 address); empty
    // when it cannot be read.
    static QString PeerAddress(int descriptor);
    // Sends `reply` with CR LF when not empty, without waiting (a refusal is short and the
    // socket's buffer is empty), and closes the descriptor.
    static void RefuseConnection(int descriptor, const QByteArray& reply);
    // The reply for `admission` out of `replies`; empty for Admitted and for NoDescriptors
    // (the connection is closed without a word while the server is short of descriptors).
    static QByteArray ReplyFor(EAdmission admission, const SRefusalReplies& replies);
    // The log text of a refusal: "Connection denied: ...".
    static QString DenialText(EAdmission admission);

private:
    const CLoginGuard* m_guard;
    int m_descriptorLimit = 0;
    int m_spareDescriptor = -1;
    mutable QMutex m_lock;
    int m_open = 0;
    QHash<QString, int> m_openFrom;
};
