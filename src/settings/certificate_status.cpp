/*
 * Chooses the certificate file in this order: the "TlsCertificate" file when that setting is set,
 * then the ACME file when an ACME directory is set and the file exists, else the generated
 * self-signed path. It then reads the first certificate in that file.
 */
#include "settings/certificate_status.h"

#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "net/tls_certificate.h"

#include <QFile>
#include <QSslCertificate>

QString SCertificateStatus::SourceText() const
{
    switch (source) {
    case ESource::File: return QStringLiteral("file");
    case ESource::Acme: return QStringLiteral("ACME");
    case ESource::SelfSigned: return QStringLiteral("self-signed");
    }
    // Reached only for a source value outside the three named ones.
    return QString();
}

SCertificateStatus DescribeCertificate(const CSettingsStore& store)
{
    SCertificateStatus status;
    const QString configured = store.GetProfileString(Keys::kSettings, Keys::kTlsCertificate, QString());
    const QString acme = AcmeCertificatePath(store.FilePath());
    // A configured path wins even when its file is missing; readable then stays false.
    if (!configured.isEmpty()) {
        status.source = SCertificateStatus::ESource::File;
        status.path = configured;
    } else if (!store.GetProfileString(Keys::kSettings, Keys::kAcmeDirectory, QString()).isEmpty()
               && QFile::exists(acme)) {
        status.source = SCertificateStatus::ESource::Acme;
        status.path = acme;
    } else {
        status.path = GeneratedCertificatePath(store.FilePath());
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(status.path);
    // An unreadable or empty file returns the source and path with readable false and the other
    // fields unset.
    if (chain.isEmpty())
        return status;
    const QSslCertificate& leaf = chain.first();
    status.readable = true;
    status.names = leaf.subjectAlternativeNames().values(QSsl::DnsEntry);
    if (status.names.isEmpty())
        status.names = leaf.subjectInfo(QSslCertificate::CommonName);
    status.issuer = leaf.issuerDisplayName();
    status.notAfter = leaf.expiryDate().toUTC();
    return status;
}
