// The server's certificate: made once beside the settings file with a private key, used again
// at later starts, and described by fingerprints that match the certificate's DER bytes; a
// configured pair is used as it is, and one that cannot be used is refused with a reason.
#include "net/tls_certificate.h"
#include "net/tls_context.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t Mode(const QString& path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The fingerprint as a client computes it: a hash of the DER bytes inside the PEM armour.
QString Fingerprint(const QString& pemPath, QCryptographicHash::Algorithm algorithm)
{
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray base64;
    bool inside = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("-----BEGIN CERTIFICATE"))
            inside = true;
        else if (line.startsWith("-----END CERTIFICATE"))
            break;
        else if (inside)
            base64 += line.trimmed();
    }
    const QByteArray der = QByteArray::fromBase64(base64);
    return QString::fromLatin1(QCryptographicHash::hash(der, algorithm).toHex(':').toUpper());
}

TEST(TlsCertificate, MadeOnceBesideTheSettingsAndUsedAgain)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath("larkspan.ini");
    STlsServerSetup first;
    QString error;
    ASSERT_TRUE(PrepareServerTls({}, {}, settings, "mail.example.test", &first, &error))
        << error.toStdString();
    EXPECT_TRUE(first.created);
    EXPECT_TRUE(first.context && first.context->IsServer());
    EXPECT_EQ(first.certificatePath, dir.filePath("larkspan-tls.crt"));
    EXPECT_EQ(first.keyPath, dir.filePath("larkspan-tls.key"));
    EXPECT_EQ(Mode(first.keyPath), 0600u);
    EXPECT_EQ(Mode(first.certificatePath), 0644u);
    EXPECT_EQ(first.info.host, "mail.example.test");
    EXPECT_EQ(first.info.sha256, Fingerprint(first.certificatePath, QCryptographicHash::Sha256));
    EXPECT_EQ(first.info.md5, Fingerprint(first.certificatePath, QCryptographicHash::Md5));
    EXPECT_EQ(first.info.sha256.size(), 32 * 3 - 1);
    EXPECT_EQ(FingerprintLogLine(first.info),
              "TLS certificate for mail.example.test, SHA-256 fingerprint " + first.info.sha256
                  + ", MD5 fingerprint " + first.info.md5);

    // The next start uses the same certificate, whatever the host name says now.
    STlsServerSetup again;
    ASSERT_TRUE(PrepareServerTls({}, {}, settings, "other.example.test", &again, &error));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.info.sha256, first.info.sha256);

    // A host name no certificate can carry gives one for "localhost".
    STlsServerSetup odd;
    ASSERT_TRUE(PrepareServerTls({}, {}, dir.filePath("odd.ini"), "bad name, really", &odd, &error));
    EXPECT_EQ(odd.info.host, "localhost");
}

TEST(TlsCertificate, ConfiguredPairIsUsedOrRefusedWithAReason)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(CreateSelfSignedCertificate("a.test", dir.filePath("a.crt"), dir.filePath("a.key"), &error));
    ASSERT_TRUE(CreateSelfSignedCertificate("b.test", dir.filePath("b.crt"), dir.filePath("b.key"), &error));

    STlsServerSetup setup;
    ASSERT_TRUE(PrepareServerTls(dir.filePath("a.crt"), dir.filePath("a.key"),
                                 dir.filePath("larkspan.ini"), "ignored.test", &setup, &error));
    EXPECT_FALSE(setup.created);
    EXPECT_EQ(setup.info.host, "a.test");
    EXPECT_FALSE(QFile::exists(dir.filePath("larkspan-tls.crt")));

    const struct { QString certificate, key, reason; } refused[] = {
        {dir.filePath("a.crt"), {}, "must be set together"},
        {dir.filePath("missing.crt"), dir.filePath("a.key"), "cannot read the certificate"},
        {dir.filePath("a.crt"), dir.filePath("missing.key"), "cannot read the private key"},
        {dir.filePath("a.crt"), dir.filePath("b.key"), "does not belong to the certificate"},
        {dir.filePath("a.key"), dir.filePath("a.key"), "cannot read the certificate"},
    };
    for (const auto& c : refused) {
        error.clear();
        STlsServerSetup none;
        EXPECT_FALSE(PrepareServerTls(c.certificate, c.key, dir.filePath("larkspan.ini"), "x.test",
                                      &none, &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_FALSE(none.context);
    }
}

} // namespace
