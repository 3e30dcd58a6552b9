#include "net/tls_context.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
// What both sides share: TLS 1.2 and 1.3 only, no renegotiation (a client could make the
// server repeat its most costly work at will), no compression (CRIME), buffers given back
// while a connection is idle so that an idle session costs little memory.
SSL_CTX* NewContext(const SSL_METHOD* method)
{
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Sends go out in pieces of one record, and a retried send may come from a buffer that
    // has moved (QByteArray).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER
                              | SSL_MODE_RELEASE_BUFFERS);
    return ctx;
}
} // namespace

CTlsContext::~CTlsContext()
{
    SSL_CTX_free(m_ctx);
}

std::shared_ptr<CTlsContext> CTlsContext::CreateServer(const QString& certificatePath,
                                                       const QString& keyPath, QString* error)
{
    ERR_clear_error();
    SSL_CTX* ctx = NewContext(TLS_server_method());
    if (!ctx) {
        *error = TakeTlsError(QStringLiteral("cannot create a TLS context"));
        return nullptr;
    }
    // The server's cipher order, so that a client offering weak ciphers first still gets a
    // strong one.
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    const QByteArray certificate = QFile::encodeName(certificatePath);
    const QByteArray key = QFile::encodeName(keyPath);
    if (SSL_CTX_use_certificate_chain_file(ctx, certificate.constData()) != 1) {
        *error = QStringLiteral("cannot read the certificate %1: %2")
                     .arg(certificatePath, TakeTlsError(QStringLiteral("unknown error")));
    } else if (SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) != 1) {
        const int reason = ERR_GET_REASON(ERR_peek_last_error());
        if (reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH) {
            ERR_clear_error();
            *error = QStringLiteral("the private key %1 does not belong to the certificate %2")
                         .arg(keyPath, certificatePath);
        } else {
            *error = QStringLiteral("cannot read the private key %1: %2")
                         .arg(keyPath, TakeTlsError(QStringLiteral("unknown error")));
        }
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        *error = QStringLiteral("the private key %1 does not belong to the certificate %2")
                     .arg(keyPath, certificatePath);
        ERR_clear_error();
    } else {
        return std::shared_ptr<CTlsContext>(new CTlsContext(ctx, true));
    }
    SSL_CTX_free(ctx);
    return nullptr;
}

std::shared_ptr<CTlsContext> CTlsContext::Client()
{
    static const std::shared_ptr<CTlsContext> client = []() -> std::shared_ptr<CTlsContext> {
        SSL_CTX* ctx = NewContext(TLS_client_method());
        if (!ctx)
            return nullptr;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return std::shared_ptr<CTlsContext>(new CTlsContext(ctx, false));
    }();
    return client;
}

std::shared_ptr<CTlsContext> CTlsContext::VerifyingClient()
{
    static const std::shared_ptr<CTlsContext> client = []() -> std::shared_ptr<CTlsContext> {
        SSL_CTX* ctx = NewContext(TLS_client_method());
        if (!ctx)
            return nullptr;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // A system without a trust store still makes the context: every check then fails,
        // which the handshake reports.
        SSL_CTX_set_default_verify_paths(ctx);
        ERR_clear_error();
        return std::shared_ptr<CTlsContext>(new CTlsContext(ctx, false));
    }();
    return client;
}

QString TakeTlsError(const QString& fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    // The reason alone ("wrong version number") reads better in the log than the full code.
    if (const char* reason = ERR_reason_error_string(code))
        return QString::fromLatin1(reason);
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}
