/*
 * Checks CSettingsStore on two backends: an INI file in a temporary folder, and the platform
 * profile that QSettings is told to keep there. Typed, binary and string-array values written
 * through one store are read back through another store and through CLiveConfig::LoadFrom, and
 * each list key's size limit is exercised. IniStoreTest then inspects the INI file's bytes:
 * layout, case-insensitive lookup, hand-written files, integer parsing, mode and ownership,
 * damaged lists and refused line breaks. Two concurrent writers show that the store's lock keeps a
 * list's read-modify-write whole.
 */
#include "base/list_archive.h"
#include "base/live_config.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include "base/file_lock.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Backend { Ini, Profile };

// A list of one text whose stored image is exactly `imageSize` bytes (count 2, length prefix 3).
QStringList ListWithImageSize(int imageSize)
{
    // A one-text array has a 2-byte count and, for lengths 255 to 0xFFFD, a 3-byte length prefix.
    // So the text is five bytes shorter than the image: 4095 gives 4090 letters. A size outside
    // that range breaks the arithmetic, which the check below catches.
    const QStringList list{QString(imageSize - 5, QLatin1Char('a'))};
    EXPECT_EQ(EncodeStringArray(list).size(), imageSize);
    return list;
}

// Each test gets a fresh store: an INI file in a temporary folder, or a profile that
// QSettings keeps in that folder instead of the user's own.
class StoreTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Pointing the user-scope native path at the temporary folder keeps the profile backend
        // away from the real user's settings. It has to happen before the store is created.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        // An empty INI path selects the profile backend.
        const QString ini = GetParam() == Backend::Ini ? IniPath() : QString();
        m_store = std::make_unique<CSettingsStore>(ini);
        // Errors are collected in a list so that each test can count them.
        m_store->SetErrorSink([this](const QString& text) { m_errors.append(text); });
    }

    QString IniPath() const { return m_dir.filePath(QStringLiteral("lark.ini")); }

    QTemporaryDir m_dir;
    std::unique_ptr<CSettingsStore> m_store;
    QStringList m_errors;
};

TEST_P(StoreTest, EmptyStoreGivesDefaults)
{
    CLiveConfig config;
    config.LoadFrom(*m_store);
    EXPECT_EQ(config.port, 110);
    EXPECT_EQ(config.smtpPort, 25);
    EXPECT_TRUE(config.autoStart);
    // The default mail folder is built from the home folder of whoever runs the test.
    EXPECT_EQ(config.MailFolder(), QDir::homePath() + QStringLiteral("/Mailboxes/"));
    EXPECT_EQ(config.ServerId(), Defaults::kServerId);
    EXPECT_EQ(config.timeout, 90);
    EXPECT_EQ(config.connectionsLimit, 20);
    EXPECT_TRUE(config.authRemote);
    EXPECT_FALSE(config.authLocal);
    EXPECT_EQ(config.HostName(), Defaults::HostName());
    EXPECT_EQ(config.ipFilterMode, 0);
    EXPECT_TRUE(config.LocalDomains().isEmpty());
    EXPECT_TRUE(config.IpFilter().isEmpty());
    EXPECT_TRUE(m_errors.isEmpty());
    // Reading never writes defaults back.
    EXPECT_FALSE(QFile::exists(IniPath()));
}

TEST_P(StoreTest, ValuesRoundTripAndReachLiveConfig)
{
    const QString s = Keys::kSettings;
    const QByteArray blob("\x00\x41\xFF", 3);
    ASSERT_TRUE(m_store->WriteProfileInt(s, Keys::kPort, 1110));
    ASSERT_TRUE(m_store->WriteProfileInt(s, Keys::kLogLevel, -3));
    ASSERT_TRUE(m_store->WriteProfileBool(s, Keys::kAutoStart, false));
    ASSERT_TRUE(m_store->WriteProfileInt(s, Keys::kAuthLocal, 2));   // only 1 is true
    ASSERT_TRUE(m_store->WriteProfileString(s, Keys::kMailFolder, QStringLiteral("/srv/mail/")));
    // An empty string is stored as a real value, so reading it later gives empty rather than the
    // default.
    ASSERT_TRUE(m_store->WriteProfileString(s, Keys::kDnsServer, QString()));
    ASSERT_TRUE(m_store->WriteProfileBinary(QStringLiteral("Blob"), QStringLiteral("Data"), blob));
    ASSERT_TRUE(m_store->SaveStringArray(Keys::kLocalDomains.section, Keys::kLocalDomains.entry,
                                         Keys::kLocalDomains.sizeLimit,
                                         {QStringLiteral("example.com"), QStringLiteral("b.org")}));

    // A second store on the same backend sees everything: nothing is cached.
    CSettingsStore other(m_store->IniPath());
    // other is built from m_store's INI path, which is empty for the profile backend, so both
    // stores share one backend either way.
    EXPECT_EQ(other.GetProfileInt(s, Keys::kPort, 0), 1110);
    EXPECT_EQ(other.GetProfileInt(s, Keys::kLogLevel, 0), -3);
    EXPECT_FALSE(other.GetProfileBool(s, Keys::kAutoStart, true));
    EXPECT_FALSE(other.GetProfileBool(s, Keys::kAuthLocal, true));
    EXPECT_EQ(other.GetProfileString(s, Keys::kDnsServer, QStringLiteral("dflt")), QString());
    QByteArray bytes;
    ASSERT_TRUE(other.GetProfileBinary(QStringLiteral("Blob"), QStringLiteral("Data"), &bytes));
    EXPECT_EQ(bytes, blob);
    // A missing binary key returns false and empties the output.
    EXPECT_FALSE(other.GetProfileBinary(QStringLiteral("Blob"), QStringLiteral("None"), &bytes));
    EXPECT_TRUE(bytes.isEmpty());

    CLiveConfig config;
    config.LoadFrom(other);
    EXPECT_EQ(config.port, 1110);
    EXPECT_FALSE(config.autoStart);
    EXPECT_FALSE(config.authLocal);
    EXPECT_EQ(config.MailFolder(), QStringLiteral("/srv/mail/"));
    EXPECT_EQ(config.LocalDomains(), (QStringList{"example.com", "b.org"}));
}

TEST_P(StoreTest, ListSizeLimits)
{
    // For blocked senders a 4095-byte image passes and a 4096-byte one fails, so the limit is
    // exclusive.
    const Keys::ListKey& blocked = Keys::kBlockedSenders;
    const QStringList small{QStringLiteral("spam@*")};
    ASSERT_TRUE(m_store->SaveStringArray(blocked.section, blocked.entry, blocked.sizeLimit, small));

    const QStringList fits = ListWithImageSize(4095);
    ASSERT_TRUE(m_store->SaveStringArray(blocked.section, blocked.entry, blocked.sizeLimit, fits));
    QStringList loaded;
    ASSERT_TRUE(m_store->LoadStringArray(blocked.section, blocked.entry, blocked.sizeLimit, &loaded));
    EXPECT_EQ(loaded, fits);

    // At the limit the list is refused, said so, and the stored list stays as it was.
    ASSERT_TRUE(m_store->SaveStringArray(blocked.section, blocked.entry, blocked.sizeLimit, small));
    EXPECT_TRUE(m_errors.isEmpty());
    // The refused save adds exactly one error and writes nothing.
    EXPECT_FALSE(m_store->SaveStringArray(blocked.section, blocked.entry, blocked.sizeLimit,
                                          ListWithImageSize(4096)));
    EXPECT_EQ(m_errors.size(), 1);
    ASSERT_TRUE(m_store->LoadStringArray(blocked.section, blocked.entry, blocked.sizeLimit, &loaded));
    EXPECT_EQ(loaded, small);

    // A stored image at the limit is not loaded either (the larger list's image read with the
    // smaller list's limit).
    const Keys::ListKey& domains = Keys::kLocalDomains;
    // Local domains accept an 8191-byte image, which the blocked-senders limit would refuse.
    const QStringList large = ListWithImageSize(8191);
    ASSERT_TRUE(m_store->SaveStringArray(domains.section, domains.entry, domains.sizeLimit, large));
    ASSERT_TRUE(m_store->LoadStringArray(domains.section, domains.entry, domains.sizeLimit, &loaded));
    EXPECT_EQ(loaded, large);
    // Loading with a limit of 8191 fails, reports one error and leaves the caller's list as it
    // was.
    EXPECT_FALSE(m_store->LoadStringArray(domains.section, domains.entry, 8191, &loaded));
    EXPECT_EQ(loaded, large);
    EXPECT_EQ(m_errors.size(), 2);
}

TEST_P(StoreTest, TwoWritersAtOnceLoseNoChange)
{
    // Each writer has its own store object, as two programs would; each sets values of its own
    // and adds entries to one shared list, reading the list under the lock first.
    constexpr int kRounds = 25;
    const Keys::ListKey& domains = Keys::kLocalDomains;
    const QString ini = m_store->IniPath();
    // Each thread builds its own store on the same INI path. For the profile backend that path is
    // empty, so both threads use the profile.
    auto writer = [&](const QString& name) {
        CSettingsStore store(ini);
        for (int i = 0; i < kRounds; ++i) {
            // This write runs outside the explicit lock. The test expects each single write to
            // replace the stored data whole, so keys the other thread wrote in between are not
            // lost.
            store.WriteProfileInt(Keys::kSettings, name + QString::number(i), i);
            // The lock lives until the end of the round, across the load and the save. No other
            // writer can save between them and drop an entry.
            const auto lock = store.Lock();
            QStringList list;
            store.LoadStringArray(domains.section, domains.entry, domains.sizeLimit, &list);
            list.append(name + QString::number(i));
            store.SaveStringArray(domains.section, domains.entry, domains.sizeLimit, list);
        }
    };
    std::unique_ptr<QThread> first(QThread::create(writer, QStringLiteral("a")));
    std::unique_ptr<QThread> second(QThread::create(writer, QStringLiteral("b")));
    first->start();
    second->start();
    first->wait();
    second->wait();

    QStringList list;
    ASSERT_TRUE(m_store->LoadStringArray(domains.section, domains.entry, domains.sizeLimit, &list));
    // Fifty entries show that no append was lost.
    EXPECT_EQ(list.size(), 2 * kRounds);
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(m_store->GetProfileInt(Keys::kSettings, name + QString::number(i), -1), i);
            EXPECT_TRUE(list.contains(name + QString::number(i)));
        }
    }
    EXPECT_TRUE(m_errors.isEmpty());
}

// The last argument names each instance Ini or Profile in the test output.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Ini, Backend::Profile),
                         [](const auto& info) {
                             return info.param == Backend::Ini ? "Ini" : "Profile";
                         });

class IniStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store.SetErrorSink([this](const QString& text) { m_errors.append(text); });
    }

    QString Path() const { return m_dir.filePath(QStringLiteral("lark.ini")); }

    void WriteFile(const QByteArray& content) const
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray ReadFile() const
    {
        QFile file(Path());
        // A missing file reads as empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    // m_dir is declared before m_store, so it is built first and its path is ready when the store
    // is made.
    CSettingsStore m_store{m_dir.filePath(QStringLiteral("lark.ini"))};
    QStringList m_errors;
};

TEST_F(IniStoreTest, FileLayoutAndReplacement)
{
    ASSERT_TRUE(m_store.WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Port"), 110));
    ASSERT_TRUE(m_store.WriteProfileBool(QStringLiteral("Settings"), QStringLiteral("AutoStart"),
                                         true));
    ASSERT_TRUE(m_store.WriteProfileBinary(QStringLiteral("Blob"), QStringLiteral("Data"),
                                           QByteArray("\x00\x41\xFF", 3)));
    // Keys and sections are found without regard to case and replaced in place.
    ASSERT_TRUE(m_store.WriteProfileInt(QStringLiteral("SETTINGS"), QStringLiteral("port"), 25));
    // Lines end in CRLF, and the key keeps the spelling of its last write. True is stored as 1,
    // and the binary value is written in letter form.
    EXPECT_EQ(ReadFile(), QByteArray("[Settings]\r\nport=25\r\nAutoStart=1\r\n"
                                     "[Blob]\r\nData=AABEPP\r\n"));
    // The file is replaced through a temporary file beside it, which does not stay behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"lark.ini"});
}

TEST_F(IniStoreTest, WritesKeepModeOwnerAndGroup)
{
    WriteFile("[Settings]\r\nPort=110\r\n");
    const QByteArray native = QFile::encodeName(Path());
    // The mode is set to something other than the usual one, so a write that created a fresh file
    // would show up here.
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    // Root editing the store of another user (here "nobody") leaves it that user's.
    const bool root = ::geteuid() == 0;
    // Changing the owner needs root, so ownership is checked only when the test runs as root.
    if (root) {
        ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(m_store.WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Port"), 25));
    struct stat info {};
    ASSERT_EQ(::stat(native.constData(), &info), 0);
    // The file keeps 0640 after being replaced through the temporary file.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    EXPECT_EQ(ReadFile(), QByteArray("[Settings]\r\nPort=25\r\n"));

    // A lock held elsewhere on this thread is shared by the write, not waited for.
    CFileLock outer(Path());
    ASSERT_TRUE(outer.IsHeld());
    // The write must succeed while the outer lock is still held, and it reports no error.
    EXPECT_TRUE(m_store.WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Port"), 26));
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(IniStoreTest, ReadsHandWrittenFiles)
{
    // "M\xFCller" is written in a single-byte encoding, not UTF-8.
    WriteFile("; written by hand\n[settings]\nPort = 2110 \nLogPath=\nServerID=M\xFCller\n"
              "[Other]\r\nTimeout=1\r\n[SETTINGS]\r\nTimeout=45\r\n");
    const QString s = QStringLiteral("Settings");
    // Section and key names match without regard to case. Spaces around the value are trimmed, and
    // lines that end in LF alone are read.
    EXPECT_EQ(m_store.GetProfileInt(s, QStringLiteral("PORT"), 0), 2110);
    // Timeout appears only in the later section whose name differs only in case, so the lookup
    // reaches past the first one.
    EXPECT_EQ(m_store.GetProfileInt(s, QStringLiteral("Timeout"), 0), 45);
    // An empty value comes back as empty, not as the default.
    EXPECT_EQ(m_store.GetProfileString(s, QStringLiteral("LogPath"), QStringLiteral("x")),
              QString());
    EXPECT_EQ(m_store.GetProfileString(s, QStringLiteral("Missing"), QStringLiteral("x")),
              QStringLiteral("x"));

    // Adding a key to an existing section keeps the rest of the file, byte for byte.
    ASSERT_TRUE(m_store.WriteProfileString(QStringLiteral("Other"), QStringLiteral("Name"),
                                           QStringLiteral("a b")));
    // After the write every line ends in CRLF. The new key goes at the end of its own section, and
    // the single-byte character is kept unchanged.
    EXPECT_EQ(ReadFile(), QByteArray("; written by hand\r\n[settings]\r\nPort = 2110 \r\n"
                                     "LogPath=\r\nServerID=M\xFCller\r\n[Other]\r\nTimeout=1\r\n"
                                     "Name=a b\r\n[SETTINGS]\r\nTimeout=45\r\n"));
}

TEST_F(IniStoreTest, IntegerTexts)
{
    const struct
    {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42}, {"-7", -7}, {"+8", 8}, {"12abc", 12}, {"abc", 0},
        {"", 99},   // an empty value counts as missing
        {"4294967295", -1},
    };
    // Leading digits are read and the rest is ignored. Text with no digits gives 0, and an empty
    // value counts as missing. 4294967295 wraps to -1 in a 32-bit int.
    for (const auto& c : cases) {
        ASSERT_TRUE(m_store.WriteProfileString(QStringLiteral("S"), QStringLiteral("K"),
                                               QString::fromLatin1(c.text)));
        EXPECT_EQ(m_store.GetProfileInt(QStringLiteral("S"), QStringLiteral("K"), 99), c.value)
            << c.text;
    }
    EXPECT_EQ(m_store.GetProfileInt(QStringLiteral("S"), QStringLiteral("Missing"), 99), 99);
}

TEST_F(IniStoreTest, LongListsReadBackWhole)
{
    // More than 4095 letters: such a list used to come back cut and was lost at the next start.
    const Keys::ListKey& users = Keys::kIpFilter;
    // A 3000-byte image takes 6000 letters in the file.
    const QStringList list = ListWithImageSize(3000);
    ASSERT_TRUE(m_store.SaveStringArray(users.section, users.entry, users.sizeLimit, list));
    QStringList loaded;
    ASSERT_TRUE(m_store.LoadStringArray(users.section, users.entry, users.sizeLimit, &loaded));
    EXPECT_EQ(loaded, list);
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(IniStoreTest, DamagedListIsNotLoaded)
{
    const QString letters = EncodeBinaryLetters(EncodeStringArray({"one", "two"}));
    // Dropping the last two letters removes one byte, so the image ends short.
    WriteFile("[Domains]\r\nExtensions=" + letters.left(letters.size() - 2).toLatin1() + "\r\n");
    QStringList list{QStringLiteral("kept")};
    // The load fails, reports one error and leaves the list unchanged.
    EXPECT_FALSE(m_store.LoadStringArray(QStringLiteral("Domains"), QStringLiteral("Extensions"),
                                         8192, &list));
    EXPECT_EQ(list, QStringList{"kept"});
    EXPECT_EQ(m_errors.size(), 1);
}

TEST_F(IniStoreTest, LineBreaksAreRefused)
{
    ASSERT_TRUE(m_store.WriteProfileString(QStringLiteral("S"), QStringLiteral("K"),
                                           QStringLiteral("old")));
    // Any CR or LF is refused, so a value cannot start a new section or key. The old value stays,
    // and no Settings section appears.
    EXPECT_FALSE(m_store.WriteProfileString(QStringLiteral("S"), QStringLiteral("K"),
                                            QStringLiteral("x\r\n[Settings]\r\nPort=1")));
    EXPECT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_store.GetProfileString(QStringLiteral("S"), QStringLiteral("K")),
              QStringLiteral("old"));
    EXPECT_EQ(m_store.GetProfileInt(QStringLiteral("Settings"), QStringLiteral("Port"), 110), 110);
}

} // namespace
