// The server's TLS certificate: the one the administrator configured ("TlsCertificate" and
// "TlsPrivateKey", PEM files), or else one the server makes for itself at its first start, a
// self-signed ECDSA P-256 certificate for "HostName", kept beside the settings file and used
// again at every later start. Its fingerprints go to the log at each start, so that clients
// that cannot check a self-signed certificate can pin it (msmtp by SHA-256, fetchmail by MD5).
//
// Thread use: the engine's (main) thread.
#pragma once

#include <QString>
#include <memory>

class CTlsContext;

struct STlsCertificateInfo
{
    QString host;     // the first DNS name of the certificate, else its common name
    QString sha256;   // "AA:BB:..." over the certificate's DER form
    QString md5;
};

// What the server's TLS stands on after PrepareServerTls.
struct STlsServerSetup
{
    std::shared_ptr<CTlsContext> context;
    QString certificatePath;
    QString keyPath;
    bool created = false;   // the certificate was made now
    STlsCertificateInfo info;
};

// The files of the certificate the server makes for itself: beside `settingsFile`, named after
// it ("larkspan.ini" gives "larkspan-tls.crt" and "larkspan-tls.key").
QString GeneratedCertificatePath(const QString& settingsFile);
QString GeneratedKeyPath(const QString& settingsFile);
// The files of the certificate from an ACME authority and of the ACME account key, beside
// `settingsFile` ("larkspan-acme.crt", "larkspan-acme.key" and "larkspan-acme-account.key").
QString AcmeCertificatePath(const QString& settingsFile);
QString AcmeKeyPath(const QString& settingsFile);
QString AcmeAccountKeyPath(const QString& settingsFile);

// Makes a new key pair and a self-signed certificate for `hostName` (subjectAltName and common
// name; valid for ten years). The key file is created with mode 0600 before anything is
// written to it; the certificate, which holds nothing secret, is 0644. Each file appears under
// its name complete or not at all. False with `error` when either cannot be made.
bool CreateSelfSignedCertificate(const QString& hostName, const QString& certificatePath,
                                 const QString& keyPath, QString* error);

// Reads the host name and fingerprints of the first certificate in a PEM file.
bool ReadCertificateInfo(const QString& certificatePath, STlsCertificateInfo* info,
                         QString* error);

// The log line of each start: "TLS certificate for HOST, SHA-256 fingerprint AA:..., MD5
// fingerprint AA:...".
QString FingerprintLogLine(const STlsCertificateInfo& info);

// Loads the configured certificate and key, or, when neither is configured, the generated pair
// beside `settingsFile` (made first when it does not exist yet). False with `error` when only
// one of the two is configured, or when the files cannot be made or read.
bool PrepareServerTls(const QString& configuredCertificate, const QString& configuredKey,
                      const QString& settingsFile, const QString& hostName,
                      STlsServerSetup* setup, QString* error);
