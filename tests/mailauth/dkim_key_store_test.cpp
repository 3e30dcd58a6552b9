// The DKIM key folder: keys made, listed with their records, rotated and removed; the newest
// key of each kind signs; files and folder are their owner's alone.
#include "mailauth/dkim_key_store.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList Selectors(const QList<SDkimKeyInfo>& keys)
{
    QStringList selectors;
    for (const SDkimKeyInfo& key : keys)
        selectors.append(key.selector);
    return selectors;
}

TEST(DkimKeyStore, GenerateRotateRemove)
{
    QTemporaryDir dir;
    CDkimKeyStore store(dir.filePath("dkim"));
    const QString month = CDkimKeyStore::DatedSelector(QDate::currentDate());
    QString error;
    SDkimKeyInfo made;
    ASSERT_TRUE(store.Generate("Example.ORG", EDkimAlgorithm::RsaSha256, 1024, QString(), &made, &error))
        << error.toStdString();
    EXPECT_EQ(made.domain, "example.org");
    EXPECT_EQ(made.selector, month);
    EXPECT_TRUE(made.dnsText.startsWith("v=DKIM1; k=rsa; p=MI"));
    EXPECT_EQ(QFileInfo(made.path).fileName(), "example.org." + month + ".rsa.pem");
    EXPECT_EQ(QFileInfo(made.path).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                      | QFile::WriteUser),
              QFile::Permissions());
    EXPECT_EQ(QFileInfo(store.Folder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A selector names one key record: a second key gets the month's next name, or is refused
    // under a name in use.
    ASSERT_TRUE(store.Generate("example.org", EDkimAlgorithm::Ed25519Sha256, 0, QString(), &made, &error));
    EXPECT_EQ(made.selector, month + "b");
    EXPECT_FALSE(store.Generate("example.org", EDkimAlgorithm::Ed25519Sha256, 0, month, nullptr, &error));
    EXPECT_FALSE(store.Generate("example.org", EDkimAlgorithm::RsaSha256, 512, "small", nullptr, &error));
    EXPECT_FALSE(store.Generate("example.org", EDkimAlgorithm::RsaSha256, 1024, "bad.name", nullptr, &error));
    ASSERT_TRUE(store.Generate("other.test", EDkimAlgorithm::Ed25519Sha256, 0, "s1", nullptr, &error));

    EXPECT_EQ(Selectors(store.List("example.org")), (QStringList{month, month + "b"}));
    EXPECT_EQ(store.List().size(), 3);

    // Rotation adds a key of each kind; the newest of each signs.
    QList<SDkimKeyInfo> rotated;
    ASSERT_TRUE(store.Rotate("example.org", &rotated, &error)) << error.toStdString();
    EXPECT_EQ(Selectors(rotated), (QStringList{month + "c", month + "d"}));
    QStringList errors;
    const QList<SDkimSigningKey> signing = store.SigningKeys("example.org", &errors);
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(signing.size(), 2);
    EXPECT_EQ(signing[0].selector, month + "c");
    EXPECT_EQ(signing[0].key.Algorithm(), EDkimAlgorithm::RsaSha256);
    EXPECT_EQ(signing[0].key.Bits(), 1024);  // the size of the key it follows
    EXPECT_EQ(signing[1].selector, month + "d");

    ASSERT_TRUE(store.Remove("example.org", month + "c", &error));
    EXPECT_FALSE(store.Remove("example.org", month + "c", &error));
    EXPECT_EQ(store.SigningKeys("example.org", nullptr)[0].selector, month);
    EXPECT_TRUE(store.SigningKeys("nokeys.test", nullptr).isEmpty());
}

}  // namespace
