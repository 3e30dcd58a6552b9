/*
 * Runs one OpenSSL connection object over a socket it does not own. The constructor attaches the
 * SSL to the socket through a BIO whose writes use send() with MSG_NOSIGNAL, and picks the server
 * or client role from the context. Handshake, Read and Write each clear the thread's error queue
 * and errno, make one library call, and pass any non-success to Classify, which maps it to an
 * EResult and fills m_error. RunHandshake repeats Handshake and polls the socket between steps.
 * The shared context pointer keeps the context alive for as long as the channel exists.
 */
#include "net/tls_channel.h"

#include "net/tls_context.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace {
// Longest single poll wait in RunHandshake, so a stop request is noticed within about this many
// milliseconds even when the deadline is far off.
constexpr int kWaitSliceMs = 100;

// The library's socket writes use write(), which raises SIGPIPE on a connection the peer has
// closed, and SIGPIPE ends the program. Every other send of the server passes MSG_NOSIGNAL;
// this socket method does the same and is otherwise the library's own.
int SendWithoutSignal(BIO* bio, const char* data, int size)
{
    int fd = -1;
    BIO_get_fd(bio, &fd);
    // Zeroed so that BIO_sock_should_retry, which reads errno when the send fails, sees this
    // send's error and not an older one.
    errno = 0;
    const int sent = int(::send(fd, data, size_t(size), MSG_NOSIGNAL));
    // Retry flags are cleared first and set again only for a would-block error; that is what makes
    // the library report WANT_WRITE rather than a failure.
    BIO_clear_retry_flags(bio);
    if (sent <= 0 && BIO_sock_should_retry(sent))
        BIO_set_retry_write(bio);
    return sent;
}

const BIO_METHOD* SocketMethod()
{
    // Built once on first use (static initialisation is thread-safe) and never freed; every slot
    // except write is copied from the stock socket method.
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        // On allocation failure the null is cached, and each constructor then fails at its BIO
        // check.
        if (!m)
            return m;
        BIO_meth_set_write(m, SendWithoutSignal);
        BIO_meth_set_read(m, BIO_meth_get_read(base));
        BIO_meth_set_puts(m, BIO_meth_get_puts(base));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}
} // namespace

CTlsChannel::CTlsChannel(std::shared_ptr<const CTlsContext> context, int fd,
                         const QByteArray& serverName)
    : m_context(std::move(context)), m_fd(fd)
{
    // With no context m_ssl stays null, so IsValid is false and every operation returns Failed or
    // nothing.
    if (!m_context) {
        m_error = QStringLiteral("no TLS certificate is loaded");
        return;
    }
    m_ssl = SSL_new(m_context->Handle());
    BIO* bio = m_ssl && SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) {
        m_error = TakeTlsError(QStringLiteral("cannot create a TLS connection"));
        // SSL_free accepts null, so this one path covers both a failed SSL_new and a failed
        // BIO_new.
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return;
    }
    // BIO_NOCLOSE: freeing the SSL, and with it this BIO, leaves the socket open for its owner.
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    // One BIO serves both directions; the SSL takes it over, so the destructor's SSL_free frees
    // it.
    SSL_set_bio(m_ssl, bio, bio);
    if (m_context->IsServer()) {
        SSL_set_accept_state(m_ssl);
    } else {
        SSL_set_connect_state(m_ssl);
        if (!serverName.isEmpty())
            SSL_set_tlsext_host_name(m_ssl, serverName.constData());
    }
}

CTlsChannel::~CTlsChannel()
{
    SSL_free(m_ssl);
}

CTlsChannel::EResult CTlsChannel::Classify(int result, const QString& what)
{
    // SSL_get_error also consults the thread's error queue, which is why every caller clears that
    // queue before its library call.
    const int error = SSL_get_error(m_ssl, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return EResult::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return EResult::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        m_error = QStringLiteral("the peer closed the TLS connection");
        return EResult::Closed;
    case SSL_ERROR_SYSCALL: {
        // Saved at once, before ERR_peek_error or any other call can change errno.
        const int saved = errno;
        const unsigned long queued = ERR_peek_error();
        // No queued library error and an errno of 0, ECONNRESET or EPIPE mean the socket ended
        // without close_notify; for example a peer that resets during a read gives ECONNRESET and
        // Closed with "the connection was closed during a read".
        if (queued == 0 && (saved == 0 || saved == ECONNRESET || saved == EPIPE)) {
            ERR_clear_error();
            m_error = QStringLiteral("the connection was closed during %1").arg(what);
            return EResult::Closed;
        }
        // Otherwise a queued library error is preferred over errno; TakeTlsError also empties the
        // queue.
        m_error = queued != 0 ? TakeTlsError(QString())
                              : QString::fromLocal8Bit(std::strerror(saved));
        return EResult::Failed;
    }
    default:
        m_error = TakeTlsError(QStringLiteral("protocol error during %1").arg(what));
        return EResult::Failed;
    }
}

CTlsChannel::EResult CTlsChannel::Handshake()
{
    if (!m_ssl)
        return EResult::Failed;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1)
        return EResult::Done;
    const EResult classified = Classify(result, QStringLiteral("the handshake"));
    // The peer hung up before the handshake was done: for the caller that is a failure too.
    return classified == EResult::Closed ? EResult::Failed : classified;
}

bool CTlsChannel::RunHandshake(int timeoutMs, const std::function<bool()>& stopRequested)
{
    // Started once, so all steps and waits share the single budget of timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const EResult result = Handshake();
        if (result == EResult::Done)
            return true;
        if (result != EResult::WantRead && result != EResult::WantWrite)
            return false;
        for (;;) {
            if (stopRequested && stopRequested()) {
                m_error = QStringLiteral("the server is stopping");
                return false;
            }
            if (deadline.hasExpired()) {
                m_error = QStringLiteral("the peer did not complete the handshake in time");
                return false;
            }
            // Waits in the direction the last step asked for.
            pollfd ready{m_fd, short(result == EResult::WantRead ? POLLIN : POLLOUT), 0};
            // Each wait is the smaller of 100 ms and the time left: 250 ms left gives 100, 40 ms
            // left gives 40.
            const int wait = int(qMin<qint64>(kWaitSliceMs, deadline.remainingTime()));
            const int polled = ::poll(&ready, 1, wait);
            // EINTR is not a failure; the slice is simply tried again.
            if (polled < 0 && errno != EINTR) {
                m_error = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            // Readiness, or an error or hangup event that poll reports regardless of the requested
            // events, leads to another handshake step, which then meets any real failure.
            if (polled > 0)
                break;
        }
    }
}

CTlsChannel::EResult CTlsChannel::Read(char* data, qsizetype size, qsizetype* got)
{
    if (!m_ssl)
        return EResult::Failed;
    ERR_clear_error();
    errno = 0;
    size_t read = 0;
    // SSL_read_ex returns 1 only when at least one byte was read, so Done always comes with a
    // positive count.
    const int result = SSL_read_ex(m_ssl, data, size_t(size), &read);
    if (result == 1) {
        *got = qsizetype(read);
        return EResult::Done;
    }
    return Classify(result, QStringLiteral("a read"));
}

CTlsChannel::EResult CTlsChannel::Write(const char* data, qsizetype size, qsizetype* written)
{
    if (!m_ssl)
        return EResult::Failed;
    ERR_clear_error();
    errno = 0;
    size_t sent = 0;
    // With partial writes enabled in the context, Done may report fewer bytes than size; the
    // caller sends the rest.
    const int result = SSL_write_ex(m_ssl, data, size_t(size), &sent);
    if (result == 1) {
        *written = qsizetype(sent);
        return EResult::Done;
    }
    return Classify(result, QStringLiteral("a write"));
}

bool CTlsChannel::HasPendingInput() const
{
    // This also counts record bytes not yet processed, so true can still be followed by a read
    // that ends in WantRead.
    return m_ssl && SSL_has_pending(m_ssl) == 1;
}

void CTlsChannel::Shutdown()
{
    if (!m_ssl || !SSL_is_init_finished(m_ssl))
        return;
    ERR_clear_error();
    // One attempt: the socket is non-blocking, and the session ends whether or not the peer
    // hears the alert.
    SSL_shutdown(m_ssl);
    // Whatever the single attempt queued is dropped, so it cannot appear in a later TakeTlsError
    // on this thread.
    ERR_clear_error();
}

QString CTlsChannel::Description() const
{
    if (!m_ssl)
        return QString();
    return QStringLiteral("%1, %2").arg(QString::fromLatin1(SSL_get_version(m_ssl)),
                                        QString::fromLatin1(SSL_get_cipher_name(m_ssl)));
}

bool CTlsChannel::ExpectPeerName(const QByteArray& name)
{
    if (!m_ssl)
        return false;
    // An address is matched against the certificate's IP addresses, a name against its names.
    in6_addr address{};
    const bool literal = ::inet_pton(AF_INET, name.constData(), &address) == 1
                         || ::inet_pton(AF_INET6, name.constData(), &address) == 1;
    if (literal)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData()) == 1;
    // A certificate name such as "m*.example.org" is not accepted; only a whole leftmost "*" label
    // can match.
    SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(m_ssl, name.constData()) == 1;
}

QString CTlsChannel::PeerSha256() const
{
    // The get1 call takes a reference, which X509_free below releases on both remaining paths.
    X509* certificate = m_ssl ? SSL_get1_peer_certificate(m_ssl) : nullptr;
    if (!certificate)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool done = X509_digest(certificate, EVP_sha256(), digest, &size) == 1;
    X509_free(certificate);
    if (!done)
        return QString();
    // A 32-byte SHA-256 digest becomes 95 characters: 64 hex digits and 31 colons.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex(':').toUpper());
}

QString CTlsChannel::VerifyFailure() const
{
    if (!m_ssl)
        return QString();
    // The library also reports X509_V_OK when the peer presented no certificate.
    const long result = SSL_get_verify_result(m_ssl);
    return result == X509_V_OK ? QString() : QString::fromLatin1(X509_verify_cert_error_string(result));
}
