// TLS over one connected, non-blocking socket: the handshake, and reads and writes of plain
// bytes that go over the socket encrypted. The SMTP and POP3 sessions use it after STARTTLS or
// STLS and on the implicit TLS ports; the relay's SMTP client after its own STARTTLS.
//
// Every operation returns at once: when the socket has to become readable or writable first,
// the caller waits for that (poll) and calls again with the same arguments.
//
// Thread use: one object per connection, on that connection's thread. The socket is not owned.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

typedef struct ssl_st SSL;
class CTlsContext;

class CTlsChannel
{
public:
    enum class EResult {
        Done,        // the operation completed (a read or write moved at least one byte)
        WantRead,    // call again once the socket is readable
        WantWrite,   // call again once the socket is writable
        Closed,      // the peer ended the connection (close_notify or the end of the stream)
        Failed,      // a protocol or socket error; ErrorText says which
    };

    // The server side when `context` is a server context, else the client side (with
    // `serverName` sent as SNI when not empty).
    CTlsChannel(std::shared_ptr<const CTlsContext> context, int fd,
                const QByteArray& serverName = QByteArray());
    ~CTlsChannel();
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;

    // False when the library could not make the connection object (the channel is unusable).
    bool IsValid() const { return m_ssl != nullptr; }

    // Before the handshake, on a client with a verifying context: the certificate must be for
    // `name`, a host name or an IP address. False when the library refused the name.
    bool ExpectPeerName(const QByteArray& name);
    // After the handshake: the SHA-256 fingerprint of the peer's certificate as colon-separated
    // upper-case hex ("AA:BB:..."); empty when the peer showed none.
    QString PeerSha256() const;
    // After a failed handshake: why the certificate check failed, empty when it did not.
    QString VerifyFailure() const;

    // One step of the handshake.
    EResult Handshake();
    // The whole handshake: steps, waiting for the socket between them in slices of at most
    // 100 ms, until it is done, `timeoutMs` has passed or `stopRequested` says so. False with
    // ErrorText on any of these.
    bool RunHandshake(int timeoutMs, const std::function<bool()>& stopRequested);

    // Reads up to `size` plain bytes; `*got` is set with Done.
    EResult Read(char* data, qsizetype size, qsizetype* got);
    // Writes up to `size` plain bytes (at least one record's worth when it can); `*written` is
    // set with Done. After WantRead or WantWrite call again with the same bytes.
    EResult Write(const char* data, qsizetype size, qsizetype* written);
    // True when decrypted bytes wait inside the channel: the socket will not report them, so
    // the reader must read again before it waits.
    bool HasPendingInput() const;
    // Sends the close_notify alert if the socket takes it now; never waits.
    void Shutdown();

    // Why the last operation failed or closed.
    const QString& ErrorText() const { return m_error; }
    // The protocol and cipher in use, as "TLSv1.3, TLS_AES_256_GCM_SHA384".
    QString Description() const;

private:
    EResult Classify(int result, const QString& what);

    std::shared_ptr<const CTlsContext> m_context;
    SSL* m_ssl = nullptr;
    int m_fd;
    QString m_error;
};
