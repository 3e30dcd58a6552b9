// DKIM keys with OpenSSL: making, reading and writing a private key (PKCS #8 PEM), the public
// key as the DNS publishes it (RFC 6376 3.6.1), and the signature of a header hash input with
// rsa-sha256 (RFC 6376 3.3) or ed25519-sha256 (RFC 8463 3); and the check of such a signature
// with a published key.
//
// Thread use: a key is read-only once made; it may be shared between threads.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

enum class EDkimAlgorithm { RsaSha256, Ed25519Sha256 };

// "rsa-sha256", "ed25519-sha256" (the a= tag).
QByteArray DkimAlgorithmName(EDkimAlgorithm algorithm);
// "rsa", "ed25519" (the k= tag of the key record).
QByteArray DkimKeyType(EDkimAlgorithm algorithm);

class CDkimPrivateKey
{
public:
    static constexpr int kDefaultRsaBits = 2048;
    static constexpr int kMinRsaBits = 1024;  // RFC 8301 3.2: smaller keys are not valid
    static constexpr int kMaxRsaBits = 4096;

    CDkimPrivateKey() = default;

    // A new key; invalid when OpenSSL fails or `rsaBits` is outside 1024..4096.
    static CDkimPrivateKey Generate(EDkimAlgorithm algorithm, int rsaBits = kDefaultRsaBits);
    // A key from PEM text (PKCS #8 or the traditional RSA form); invalid, with `error`, when
    // the text holds no RSA or Ed25519 key.
    static CDkimPrivateKey FromPem(const QByteArray& pem, QString* error = nullptr);
    // An Ed25519 key from its 32-byte private value (RFC 8032 5.1.5).
    static CDkimPrivateKey FromEd25519Seed(const QByteArray& seed);

    bool IsValid() const { return m_key != nullptr; }
    EDkimAlgorithm Algorithm() const { return m_algorithm; }
    int Bits() const;
    QByteArray ToPem() const;
    // The p= value before base64: the SubjectPublicKeyInfo (DER) of an RSA key, the 32 raw
    // bytes of an Ed25519 key (RFC 8463 4).
    QByteArray PublicKeyData() const;
    // The key record's text: "v=DKIM1; k=rsa; p=BASE64".
    QByteArray DnsText() const;
    // The signature of `data` (the canonical signed header fields and the signature field
    // without its b= value): RSA PKCS #1 v1.5 over SHA-256, or Ed25519 over the SHA-256 of
    // `data`. Empty when OpenSSL fails.
    QByteArray Sign(QByteArrayView data) const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
    EDkimAlgorithm m_algorithm = EDkimAlgorithm::RsaSha256;
};

// Whether `signature` is the signature of `data` by the published key `publicKey` (the p=
// value decoded). False with `error` saying why: "key unusable", "RSA key of N bits is too
// small", "signature did not verify".
bool DkimVerifySignature(EDkimAlgorithm algorithm, const QByteArray& publicKey, QByteArrayView data,
                         const QByteArray& signature, QString* error);
