/*
 * Makes and inspects the server's TLS certificate files. File names derive from the settings file,
 * and a self-signed P-256 certificate can be generated for a host name. The key is written before
 * the certificate, each through a temporary file that is renamed into place. PrepareServerTls
 * picks the configured pair, or the generated pair (created when either file is absent). It then
 * builds the server context and reads the certificate's fingerprints and host name for the log
 * line FingerprintLogLine builds.
 */
#include "net/tls_certificate.h"

#include "net/tls_context.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Ten years: 3650 days of 86400 seconds is 315360000 seconds, added to the time of creation for
// notAfter.
constexpr long kValidSeconds = 3650L * 24 * 60 * 60;

// Deleter for the OpenSSL objects held by Owned, so every early return frees what was made so far.
struct Free
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A name that may stand in the certificate: letters, digits, "-" and "." (a host name as DNS
// knows it). Anything else would be refused by clients or break the extension's syntax.
QString CertificateHostName(const QString& hostName)
{
    // The first character must be a letter or digit, followed by at most 252 more, so 1 to 253
    // characters in all; "mail.example.org" passes, while "mail_1" or an empty name becomes
    // "localhost".
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    return valid.match(hostName).hasMatch() ? hostName : QStringLiteral("localhost");
}

// Builds the extension from its configuration text with the certificate as both issuer and
// subject, as for a self-signed certificate, and appends it last (-1); the built extension is
// freed on return either way.
bool AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Runs `write` into a memory BIO and copies out what it wrote; an empty array means the BIO could
// not be made or the write did not return 1, which callers treat as failure.
QByteArray PemBytes(const std::function<int(BIO*)>& write)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return QByteArray();
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

// Writes `data` to a new file beside `path` created with `mode`, flushes it and renames it
// over `path`, so that the name shows the whole file or the old one.
bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode,
                         QString* error)
{
    // The temporary sits beside the target so the rename stays within one directory; a leftover
    // from an earlier failed run is unlinked first so that O_EXCL can succeed.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    // The mode is given at creation: a key must never exist, even for a moment, with more
    // access than its owner's.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, SystemError(errno));
        return false;
    }
    // The creation mask may have taken bits away from a public file; never adds any to a key.
    bool ok = ::fchmod(fd, mode) == 0;
    // Partial writes advance `done`; an interrupted write is retried, and any other failure or a
    // zero return stops the loop with ok false.
    qsizetype done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    // The data reaches the disk before the rename makes it visible; errno is saved before close
    // can change it.
    ok = ok && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    // On failure the message uses errno from rename when the writing succeeded, else the saved
    // errno of the write or fsync, and the temporary is removed.
    if (ok && ::rename(temporary.constData(), target.constData()) == 0)
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, SystemError(ok ? errno : saved));
    ::unlink(temporary.constData());
    return false;
}

// Upper-case hex pairs joined by colons: the bytes 0xab 0x01 give "AB:01".
QString ColonHex(const unsigned char* bytes, unsigned int size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), int(size)).toHex(':').toUpper());
}

// The first DNS entry of the subject alternative name wins; without one, the subject's common
// name, cut to fit 255 bytes; the zeroed buffer yields an empty string when there is no common
// name.
QString HostOf(X509* certificate)
{
    Owned<GENERAL_NAMES> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            return QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                       ASN1_STRING_length(dns));
        }
    }
    char common[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common,
                              sizeof common);
    return QString::fromUtf8(common);
}
} // namespace

// Directory of the settings file plus its name without the last suffix: "/etc/srv/mail.conf" gives
// "/etc/srv/mail-tls.crt", "mail.x.conf" gives "mail.x-tls.crt"; the four functions below follow
// the same pattern.
QString GeneratedCertificatePath(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    return info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("-tls.crt");
}

QString GeneratedKeyPath(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    return info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("-tls.key");
}

QString AcmeCertificatePath(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    return info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("-acme.crt");
}

QString AcmeKeyPath(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    return info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("-acme.key");
}

QString AcmeAccountKeyPath(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    return info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("-acme-account.key");
}

bool CreateSelfSignedCertificate(const QString& hostName, const QString& certificatePath,
                                 const QString& keyPath, QString* error)
{
    // Empties the OpenSSL error queue so that an error reported below comes from this call.
    ERR_clear_error();
    const QByteArray host = CertificateHostName(hostName).toLatin1();
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> certificate(X509_new());
    if (!key || !certificate) {
        *error = TakeTlsError(QStringLiteral("cannot make a key"));
        return false;
    }
    X509* x = certificate.get();
    bool ok = X509_set_version(x, 2) == 1;   // version 3: extensions
    // A random serial: a certificate made again must not look like the one it replaces.
    BIGNUM* serial = BN_new();
    // 127 random bits with no fixed top bit, so the serial is positive; it is written into the
    // certificate's own serial field, and the number is freed whether or not this succeeded.
    ok = ok && serial && BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
         && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr;
    BN_free(serial);
    // notBefore lies one hour in the past, so a peer whose clock runs up to an hour behind already
    // finds the certificate valid.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(x), -60 * 60) != nullptr
         && X509_gmtime_adj(X509_getm_notAfter(x), kValidSeconds) != nullptr
         && X509_set_pubkey(x, key.get()) == 1;
    X509_NAME* name = X509_get_subject_name(x);
    // The common name takes at most the first 64 bytes of the host, the X.509 upper bound, while
    // the full name goes into the alternative name; issuer equals subject, which makes it
    // self-signed.
    ok = ok
         && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(host.left(64).constData()),
                                       -1, -1, 0) == 1
         && X509_set_issuer_name(x, name) == 1;
    // Each step runs only when all before it succeeded; signing comes last so that it covers every
    // extension.
    ok = ok && AddExtension(x, NID_subject_alt_name, ("DNS:" + host).constData())
         && AddExtension(x, NID_basic_constraints, "critical,CA:FALSE")
         && AddExtension(x, NID_key_usage, "critical,digitalSignature")
         && AddExtension(x, NID_ext_key_usage, "serverAuth")
         && X509_sign(x, key.get(), EVP_sha256()) > 0;
    if (!ok) {
        *error = TakeTlsError(QStringLiteral("cannot make the certificate"));
        return false;
    }
    // The key is written without a cipher or passphrase; the file mode 0600 below is what limits
    // access to it.
    const QByteArray keyPem = PemBytes([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certificatePem = PemBytes([&](BIO* bio) { return PEM_write_bio_X509(bio, x); });
    if (keyPem.isEmpty() || certificatePem.isEmpty()) {
        *error = TakeTlsError(QStringLiteral("cannot encode the certificate"));
        return false;
    }
    // The key first: a certificate on disk always has its key beside it.
    return WriteFileAtomically(keyPath, keyPem, 0600, error)
           && WriteFileAtomically(certificatePath, certificatePem, 0644, error);
}

// Only the first certificate in the file is read; `size` starts at 0 for each digest, so a digest
// that fails leaves an empty fingerprint.
bool ReadCertificateInfo(const QString& certificatePath, STlsCertificateInfo* info,
                         QString* error)
{
    QFile file(certificatePath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(certificatePath, file.errorString());
        return false;
    }
    const QByteArray pem = file.readAll();
    Owned<BIO> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Owned<X509> certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        *error = QStringLiteral("cannot read the certificate %1: %2")
                     .arg(certificatePath, TakeTlsError(QStringLiteral("no certificate found")));
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(certificate.get(), EVP_sha256(), digest, &size);
    info->sha256 = ColonHex(digest, size);
    size = 0;
    X509_digest(certificate.get(), EVP_md5(), digest, &size);
    info->md5 = ColonHex(digest, size);
    info->host = HostOf(certificate.get());
    return true;
}

QString FingerprintLogLine(const STlsCertificateInfo& info)
{
    return QStringLiteral("TLS certificate for %1, SHA-256 fingerprint %2, MD5 fingerprint %3")
        .arg(info.host, info.sha256, info.md5);
}

bool PrepareServerTls(const QString& configuredCertificate, const QString& configuredKey,
                      const QString& settingsFile, const QString& hostName,
                      STlsServerSetup* setup, QString* error)
{
    // Exactly one of the two set is an error; both empty selects the generated pair.
    if (configuredCertificate.isEmpty() != configuredKey.isEmpty()) {
        *error = QStringLiteral("\"TlsCertificate\" and \"TlsPrivateKey\" must be set together");
        return false;
    }
    setup->created = false;
    if (configuredCertificate.isEmpty()) {
        setup->certificatePath = GeneratedCertificatePath(settingsFile);
        setup->keyPath = GeneratedKeyPath(settingsFile);
        // Either file missing regenerates both, replacing the one that remains so that key and
        // certificate always match; `created` is true only when they were made now.
        const bool complete = QFileInfo::exists(setup->certificatePath)
                              && QFileInfo::exists(setup->keyPath);
        if (!complete) {
            if (!CreateSelfSignedCertificate(hostName, setup->certificatePath, setup->keyPath, error))
                return false;
            setup->created = true;
        }
    } else {
        setup->certificatePath = configuredCertificate;
        setup->keyPath = configuredKey;
    }
    // False with `error` set when the context cannot be built from the pair or the certificate
    // cannot be read back.
    setup->context = CTlsContext::CreateServer(setup->certificatePath, setup->keyPath, error);
    return setup->context && ReadCertificateInfo(setup->certificatePath, &setup->info, error);
}
