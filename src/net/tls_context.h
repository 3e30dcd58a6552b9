// The TLS settings shared by every connection of one side: the server's certificate and key for
// STARTTLS, STLS and the implicit TLS ports, or the relay client's context for opportunistic
// STARTTLS at other mail servers. TLS 1.2 and 1.3 only, with the library's default ciphers;
// renegotiation is refused. OpenSSL (libssl) does the cryptography.
//
// Thread use: made on one thread and then only read; every session thread makes its own
// connection objects from it (CTlsChannel), which OpenSSL allows on a shared context. The
// engine hands new sessions a shared pointer, so a context replaced at a reload lives on
// until the last session that uses it has ended.
#pragma once

#include <QString>
#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

class CTlsContext
{
public:
    ~CTlsContext();
    CTlsContext(const CTlsContext&) = delete;
    CTlsContext& operator=(const CTlsContext&) = delete;

    // A server context from a PEM certificate (chain) and its PEM private key. Null with
    // `error` when either cannot be read or the key does not belong to the certificate.
    static std::shared_ptr<CTlsContext> CreateServer(const QString& certificatePath,
                                                     const QString& keyPath, QString* error);
    // The relay's client context, made once: no certificate check, as is usual for mail
    // between servers without DANE (the encryption still keeps passive listeners out).
    // Null only when the library could not make one.
    static std::shared_ptr<CTlsContext> Client();
    // The client context for a server the relay logs in to (a smart host): its certificate
    // must chain to the system's trust store (the default verify paths). The channel names the
    // host the certificate must be for (CTlsChannel::ExpectPeerName). Made once; null only when
    // the library could not make one.
    static std::shared_ptr<CTlsContext> VerifyingClient();

    bool IsServer() const { return m_server; }
    SSL_CTX* Handle() const { return m_ctx; }

private:
    CTlsContext(SSL_CTX* ctx, bool server) : m_ctx(ctx), m_server(server) {}

    SSL_CTX* m_ctx;
    bool m_server;
};

// The text of the oldest error in this thread's OpenSSL error queue (the queue is emptied), or
// `fallback` when there is none.
QString TakeTlsError(const QString& fallback);
