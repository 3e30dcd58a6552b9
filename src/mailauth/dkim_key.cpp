/*
 * Makes, loads and saves DKIM private keys through OpenSSL's EVP interface, signs header hash
 * input with them, and checks signatures against keys taken from key records. A CDkimPrivateKey
 * holds a shared EVP_PKEY, so its copies share one key. An empty pointer marks an invalid key;
 * Bits, ToPem, PublicKeyData and Sign then return zero or empty. Signing and verification both go
 * through SignedBytes and DigestOf, so each algorithm's input is prepared the same way on both
 * sides. Loading and verification clear this thread's OpenSSL error queue after their failures.
 */
#include "mailauth/dkim_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

using PKeyPtr = std::shared_ptr<EVP_PKEY>;

// A null key gives an empty pointer, so callers test for failure with !key. A real key is freed
// with EVP_PKEY_free when its last copy goes.
PKeyPtr Own(EVP_PKEY* key)
{
    return key ? PKeyPtr(key, EVP_PKEY_free) : PKeyPtr();
}

QByteArray Sha256(QByteArrayView data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), size_t(data.size()), digest, &size, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(size));
}

// The bytes RFC 8463 3 has Ed25519 sign: the SHA-256 of the header hash input; RSA hashes the
// input itself.
QByteArray SignedBytes(EDkimAlgorithm algorithm, QByteArrayView data)
{
    // Ed25519 signs its input whole, so the prehash is done here. For RSA, EVP_DigestSign hashes
    // the input with the digest from DigestOf.
    return algorithm == EDkimAlgorithm::Ed25519Sha256 ? Sha256(data) : data.toByteArray();
}

const EVP_MD* DigestOf(EDkimAlgorithm algorithm)
{
    // Ed25519 in OpenSSL takes no separate digest: it must get nullptr here and be used through
    // the one-shot EVP_DigestSign and EVP_DigestVerify.
    return algorithm == EDkimAlgorithm::RsaSha256 ? EVP_sha256() : nullptr;
}

}  // namespace

QByteArray DkimAlgorithmName(EDkimAlgorithm algorithm)
{
    return algorithm == EDkimAlgorithm::RsaSha256 ? "rsa-sha256" : "ed25519-sha256";
}

QByteArray DkimKeyType(EDkimAlgorithm algorithm)
{
    return algorithm == EDkimAlgorithm::RsaSha256 ? "rsa" : "ed25519";
}

CDkimPrivateKey CDkimPrivateKey::Generate(EDkimAlgorithm algorithm, int rsaBits)
{
    CDkimPrivateKey key;
    key.m_algorithm = algorithm;
    if (algorithm == EDkimAlgorithm::RsaSha256) {
        // An out-of-range size returns a key with its algorithm set but no EVP_PKEY, so IsValid is
        // false.
        if (rsaBits < kMinRsaBits || rsaBits > kMaxRsaBits)
            return key;
        key.m_key = Own(EVP_RSA_gen(unsigned(rsaBits)));
    } else {
        key.m_key = Own(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    }
    return key;
}

CDkimPrivateKey CDkimPrivateKey::FromPem(const QByteArray& pem, QString* error)
{
    CDkimPrivateKey key;
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    // The BIO only reads the bytes of pem, so it is freed right after the read.
    PKeyPtr loaded = Own(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    if (!loaded) {
        // Drops the parse errors OpenSSL queued, so later OpenSSL calls on this thread do not see
        // them.
        ERR_clear_error();
        if (error)
            *error = QStringLiteral("no private key in PEM form");
        return key;
    }
    // The algorithm comes from the key itself. Any other kind of key is freed along with loaded,
    // and the returned key stays invalid.
    switch (EVP_PKEY_get_base_id(loaded.get())) {
    case EVP_PKEY_RSA:
        key.m_algorithm = EDkimAlgorithm::RsaSha256;
        break;
    case EVP_PKEY_ED25519:
        key.m_algorithm = EDkimAlgorithm::Ed25519Sha256;
        break;
    default:
        if (error)
            *error = QStringLiteral("neither an RSA nor an Ed25519 key");
        return key;
    }
    key.m_key = loaded;
    return key;
}

CDkimPrivateKey CDkimPrivateKey::FromEd25519Seed(const QByteArray& seed)
{
    CDkimPrivateKey key;
    key.m_algorithm = EDkimAlgorithm::Ed25519Sha256;
    // If OpenSSL refuses the seed, for example because it is not 32 bytes long, the key is left
    // invalid.
    key.m_key = Own(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(seed.constData()),
                                                 size_t(seed.size())));
    return key;
}

int CDkimPrivateKey::Bits() const
{
    return m_key ? EVP_PKEY_get_bits(m_key.get()) : 0;
}

QByteArray CDkimPrivateKey::ToPem() const
{
    if (!m_key)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (bio && PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into pem
        // before BIO_free releases that buffer.
        const long size = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, int(size));
    }
    BIO_free(bio);
    return pem;
}

QByteArray CDkimPrivateKey::PublicKeyData() const
{
    if (!m_key)
        return {};
    if (m_algorithm == EDkimAlgorithm::Ed25519Sha256) {
        // An Ed25519 public key is 32 bytes. size comes back holding the length OpenSSL actually
        // wrote.
        QByteArray raw(32, '\0');
        size_t size = size_t(raw.size());
        if (EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1)
            return {};
        raw.truncate(qsizetype(size));
        return raw;
    }
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself and returns its length. The buffer is
    // released with OPENSSL_free once it has been copied.
    const int size = i2d_PUBKEY(m_key.get(), &der);
    if (size <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return out;
}

QByteArray CDkimPrivateKey::DnsText() const
{
    return "v=DKIM1; k=" + DkimKeyType(m_algorithm) + "; p=" + PublicKeyData().toBase64();
}

QByteArray CDkimPrivateKey::Sign(QByteArrayView data) const
{
    if (!m_key)
        return {};
    const QByteArray input = SignedBytes(m_algorithm, data);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    QByteArray signature;
    size_t size = 0;
    // The first EVP_DigestSign, with no output buffer, only reports the largest possible signature
    // size. The second call does the signing.
    if (ctx && EVP_DigestSignInit(ctx, nullptr, DigestOf(m_algorithm), nullptr, m_key.get()) == 1
        && EVP_DigestSign(ctx, nullptr, &size,
                          reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size())) == 1) {
        signature.resize(qsizetype(size));
        // The real signature may be shorter than the reported bound, so it is cut to the length
        // OpenSSL returns. On failure the result is empty.
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size())) == 1)
            signature.truncate(qsizetype(size));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

bool DkimVerifySignature(EDkimAlgorithm algorithm, const QByteArray& publicKey, QByteArrayView data,
                         const QByteArray& signature, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(publicKey.constData());
    PKeyPtr key;
    if (algorithm == EDkimAlgorithm::Ed25519Sha256) {
        key = Own(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, size_t(publicKey.size())));
    } else {
        // The SubjectPublicKeyInfo of RFC 6376 3.6.1; some publish the bare RSAPublicKey.
        const unsigned char* p = bytes;
        key = Own(d2i_PUBKEY(nullptr, &p, long(publicKey.size())));
        if (!key) {
            // d2i_PUBKEY moved p forward, so the bare RSAPublicKey is read again from the start.
            p = bytes;
            key = Own(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(publicKey.size())));
        }
        // A SubjectPublicKeyInfo of another kind of key parses, but it cannot check an rsa-sha256
        // signature.
        if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
            key.reset();
    }
    if (!key) {
        ERR_clear_error();
        return fail(QStringLiteral("key unusable"));
    }
    // RSA keys below 1024 bits fail here even when the signature itself would verify.
    if (algorithm == EDkimAlgorithm::RsaSha256 && EVP_PKEY_get_bits(key.get()) < CDkimPrivateKey::kMinRsaBits)
        return fail(QStringLiteral("RSA key of %1 bits is too small").arg(EVP_PKEY_get_bits(key.get())));

    const QByteArray input = SignedBytes(algorithm, data);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only a result of 1 counts as a good signature; 0 and negative results both fail.
    const bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, DigestOf(algorithm), nullptr, key.get()) == 1
                      && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                                          size_t(signature.size()),
                                          reinterpret_cast<const unsigned char*>(input.constData()),
                                          size_t(input.size())) == 1;
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();  // a failed check leaves its reasons behind, which no caller reads
    return good ? true : fail(QStringLiteral("signature did not verify"));
}
