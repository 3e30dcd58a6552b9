/*
 * Wraps an OpenSSL EVP_PKEY for the ACME client. The key is a P-256 key loaded from or written to
 * a PEM file, exported as a JWK and its SHA-256 thumbprint, and used to sign flattened JWS
 * requests and certificate requests. The class owns the key pointer and frees it on destruction,
 * and moves hand it over. Jwk and Sign both rely on BN_bn2binpad and Base64Url, which fix P-256
 * values at 32 bytes and encode them without padding.
 */
#include "web/acme_key.h"

#include "accounts/durable_file.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {
// Byte length of a P-256 coordinate, and also of R and of S.
constexpr int kCoordinateBytes = 32;   // P-256

QByteArray MemoryBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The bytes are copied out of the BIO's buffer, so they outlive BIO_free.
    return QByteArray(data, int(size));
}

QByteArray Coordinate(EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    // Gives an empty array when the parameter cannot be read from the key.
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return QByteArray();
    QByteArray bytes(kCoordinateBytes, '\0');
    // Left-pads with zeros to 32 bytes, so a coordinate with a leading zero byte still encodes at
    // full width in the JWK.
    BN_bn2binpad(value, reinterpret_cast<unsigned char*>(bytes.data()), kCoordinateBytes);
    BN_free(value);
    return bytes;
}
} // namespace

QByteArray Base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

CAcmeKey::CAcmeKey() = default;

CAcmeKey::~CAcmeKey()
{
    EVP_PKEY_free(m_key);
}

CAcmeKey::CAcmeKey(CAcmeKey&& other) noexcept : m_key(other.m_key)
{
    other.m_key = nullptr;
}

CAcmeKey& CAcmeKey::operator=(CAcmeKey&& other) noexcept
{
    // Swapping hands this object's old key to other, whose destructor frees it.
    std::swap(m_key, other.m_key);
    return *this;
}

CAcmeKey CAcmeKey::Generate()
{
    // A null result from OpenSSL yields an invalid object.
    return CAcmeKey(EVP_EC_gen("P-256"));
}

CAcmeKey CAcmeKey::LoadOrCreate(const QString& path, QString* error)
{
    QFile file(path);
    // An existing file is only ever read, never replaced, even when it does not parse.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return CAcmeKey();
        }
        const QByteArray pem = file.readAll();
        BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        // Rejects a file that does not parse as well as one that parses to a non-EC key;
        // EVP_PKEY_free accepts null.
        if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
            EVP_PKEY_free(key);
            *error = QStringLiteral("%1 holds no ECDSA private key").arg(path);
            return CAcmeKey();
        }
        return CAcmeKey(key);
    }
    CAcmeKey key = Generate();
    if (!key.IsValid()) {
        *error = QStringLiteral("cannot make a key");
        return key;
    }
    // Written durably and its owner's alone: the key is the account.
    if (!WriteFileDurably(path + QStringLiteral(".new"), path, key.PrivatePem(), error))
        return CAcmeKey();
    return key;
}

QByteArray CAcmeKey::Jwk() const
{
    // The members are in lexicographic order with no white space, as the thumbprint hash needs;
    // any change in layout alters the thumbprint.
    return "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\""
           + Base64Url(Coordinate(m_key, OSSL_PKEY_PARAM_EC_PUB_X)) + "\",\"y\":\""
           + Base64Url(Coordinate(m_key, OSSL_PKEY_PARAM_EC_PUB_Y)) + "\"}";
}

QByteArray CAcmeKey::Thumbprint() const
{
    return Base64Url(QCryptographicHash::hash(Jwk(), QCryptographicHash::Sha256));
}

QByteArray CAcmeKey::Sign(const QByteArray& protectedHeader, const QByteArray& payload) const
{
    const QByteArray protected64 = Base64Url(protectedHeader);
    // An empty payload gives an empty payload field, so the signing input ends in the dot.
    const QByteArray payload64 = payload.isEmpty() ? QByteArray() : Base64Url(payload);
    const QByteArray input = protected64 + '.' + payload64;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray der;
    // The first EVP_DigestSign call only reports the maximum DER length; the second call signs and
    // sets the actual length, which may be shorter.
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_key) == 1
        && EVP_DigestSign(context, nullptr, &length,
                          reinterpret_cast<const unsigned char*>(input.constData()), input.size()) == 1) {
        der.resize(qsizetype(length));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                           reinterpret_cast<const unsigned char*>(input.constData()), input.size()) == 1)
            der.resize(qsizetype(length));
        else
            der.clear();
    }
    EVP_MD_CTX_free(context);
    // ES256 carries R and S side by side, 32 bytes each, not the DER sequence OpenSSL gives
    // (RFC 7518, section 3.4).
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_ECDSA_SIG parses the DER sequence into R and S and advances cursor past it.
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, long(der.size()));
    QByteArray raw(2 * kCoordinateBytes, '\0');
    if (signature) {
        const BIGNUM* r = nullptr;
        const BIGNUM* s = nullptr;
        ECDSA_SIG_get0(signature, &r, &s);
        // Each half is left-padded to 32 bytes, because DER drops the leading zeros of an integer.
        BN_bn2binpad(r, reinterpret_cast<unsigned char*>(raw.data()), kCoordinateBytes);
        BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + kCoordinateBytes,
                     kCoordinateBytes);
        ECDSA_SIG_free(signature);
    }
    // The fields are joined as text; base64url output needs no JSON escaping.
    return "{\"protected\":\"" + protected64 + "\",\"payload\":\"" + payload64
           + "\",\"signature\":\"" + Base64Url(raw) + "\"}";
}

QByteArray CAcmeKey::PrivatePem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    // With no cipher and no password, the PEM is unencrypted.
    if (PEM_write_bio_PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr) == 1)
        pem = MemoryBytes(bio);
    BIO_free(bio);
    return pem;
}

QByteArray CAcmeKey::CertificateRequest(const QStringList& names) const
{
    if (names.isEmpty())
        return QByteArray();
    X509_REQ* request = X509_REQ_new();
    // Version value 0 is v1, the only version PKCS #10 defines.
    X509_REQ_set_version(request, 0);
    X509_NAME* subject = X509_REQ_get_subject_name(request);
    const QByteArray common = names.first().toUtf8();
    // A length of -1 means the string runs to its terminating NUL, and a location of -1 appends
    // the entry at the end.
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common.constData()), -1, -1, 0);
    QStringList dns;
    for (const QString& name : names)
        dns.append(QStringLiteral("DNS:") + name);
    const QByteArray alternatives = dns.join(u',').toUtf8();
    STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                              alternatives.constData());
    QByteArray der;
    // The public key set here is this key's own, so the request names the same key that signs it.
    if (san && sk_X509_EXTENSION_push(extensions, san) > 0
        && X509_REQ_add_extensions(request, extensions) == 1
        && X509_REQ_set_pubkey(request, m_key) == 1
        && X509_REQ_sign(request, m_key, EVP_sha256()) > 0) {
        const int length = i2d_X509_REQ(request, nullptr);
        if (length > 0) {
            der.resize(length);
            unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
            i2d_X509_REQ(request, &out);
        }
    }
    // Frees the stack and every extension pushed onto it.
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    X509_REQ_free(request);
    return der;
}
