// The cryptography of the ACME client (RFC 8555 with RFC 7515, 7517, 7518 and 7638), over
// OpenSSL: the account's ECDSA P-256 key, kept in a PEM file of its owner's alone; the JSON Web
// Signatures (ES256) every request carries; the key's thumbprint that HTTP-01 answers end with;
// and the certificate request for a fresh P-256 key.
//
// Thread use: one object per thread; the functions without an object are pure.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// Base64url without padding (RFC 7515, section 2).
QByteArray Base64Url(const QByteArray& bytes);

class CAcmeKey
{
public:
    CAcmeKey();
    ~CAcmeKey();
    CAcmeKey(CAcmeKey&&) noexcept;
    CAcmeKey& operator=(CAcmeKey&&) noexcept;

    // A new P-256 key; invalid only when the library could not make one.
    static CAcmeKey Generate();
    // Reads the key in `path`, or makes one and writes it there (mode 0600) when the file does
    // not exist. Invalid, with `error`, when it cannot be read or written.
    static CAcmeKey LoadOrCreate(const QString& path, QString* error);

    bool IsValid() const { return m_key != nullptr; }
    // The public key as a JWK of the members RFC 7638 orders: {"crv","kty","x","y"}.
    QByteArray Jwk() const;
    // Base64url of the SHA-256 of Jwk() (RFC 7638): the second half of a key authorization.
    QByteArray Thumbprint() const;
    // A flattened JWS (RFC 7515, section 7.2.2) of `payload` under the protected header
    // `protectedHeader` (a JSON object), signed ES256. An empty payload makes a POST-as-GET.
    QByteArray Sign(const QByteArray& protectedHeader, const QByteArray& payload) const;
    // The private key as PEM (PKCS #8).
    QByteArray PrivatePem() const;
    // A DER certificate signing request for `names` (the first also as the common name),
    // signed by this key.
    QByteArray CertificateRequest(const QStringList& names) const;

private:
    explicit CAcmeKey(EVP_PKEY* key) : m_key(key) {}
    EVP_PKEY* m_key = nullptr;
};
