/*
 * Reads and writes single setting values, either in a private INI file through CIniFile or in the
 * user's native profile through a new QSettings made for each call. Whether the INI path is empty
 * picks the backend for every call. In INI mode every value is text, and binaries are stored as
 * letter pairs. In profile mode writes go through WriteProfileValue, which takes the settings file
 * lock, checks the file's owner, writes and syncs. String lists become one binary image that is
 * checked against a caller's size limit. Failures go through ReportError, which keeps the text and
 * passes it on.
 */
#include "base/settings_store.h"

#include "base/file_lock.h"
#include "base/ini_file.h"
#include "base/list_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One profile shared by the daemon and the console.
std::unique_ptr<QSettings> OpenProfile()
{
    // A new QSettings object is built on every call, so no profile state lives between calls. Each
    // read or write sees whatever the file holds at that moment.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Brannock"), QStringLiteral("larkspan"));
}

QString ProfileKey(const QString& section, const QString& key)
{
    // Joins section and key with '/', the group separator of QSettings, so [General] Port becomes
    // "General/Port".
    return section + QLatin1Char('/') + key;
}

// The private-profile rule for integers held as text: leading white space, an optional sign,
// then the leading decimal digits; a text without digits reads as 0. Overflow wraps as the
// 32-bit conversion of the platform did. An empty text counts as missing.
int ParseProfileInt(const QString& text, int defaultValue)
{
    // Only the empty text falls back to the default. Text with no digits, such as "abc", parses as
    // 0.
    if (text.isEmpty())
        return defaultValue;
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // The value builds up as unsigned, so overflow wraps without undefined behaviour: "4294967297"
    // gives 1, and "4294967295" casts to -1.
    quint32 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        value = value * 10 + quint32(text[i].unicode() - '0');
    // Negating in unsigned arithmetic keeps the extreme case defined: "-2147483648" builds
    // 2147483648, and 0u minus it casts to INT_MIN.
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

} // namespace

// The constructor only stores the path; nothing is opened until the first read or write.
CSettingsStore::CSettingsStore(const QString& iniPath) : m_iniPath(iniPath) {}

// Every profile write reaches the disk before the call returns. QSettings itself merges the one
// value into the file under its own lock file and renames the new file into place; the lock
// on the settings file around it keeps a list's read and write one step for every writer.
static bool WriteProfileValue(const CSettingsStore& store, const QString& section,
                              const QString& key, const QVariant& value)
{
    auto settings = OpenProfile();
    const QString path = settings->fileName();
    // Creates the profile's folder first, so the lock and the first write of a new profile have a
    // directory to land in.
    QDir().mkpath(QFileInfo(path).absolutePath());
    CFileLock lock(path);
    if (!lock.IsHeld()) {
        store.ReportError(QStringLiteral("Settings not saved: %1%2").arg(lock.Error(), OwnerHint(path)));
        return false;
    }
    // QSettings writes a new file of its own: another user's profile would change hands.
    struct stat info {};
    // The check applies only when stat succeeds. A profile file that does not exist yet passes
    // through and is created by this process.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid != ::geteuid()) {
        store.ReportError(QStringLiteral("Settings not saved: cannot write [%1] %2 to %3%4")
                              .arg(section, key, path, OwnerHint(path)));
        return false;
    }
    settings->setValue(ProfileKey(section, key), value);
    // sync() pushes the value to disk now, and status() is read after it, so a failed write shows
    // up here rather than later.
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    store.ReportError(QStringLiteral("Settings not saved: cannot write [%1] %2 to %3")
                          .arg(section, key, path));
    return false;
}

QString CSettingsStore::FilePath() const
{
    return IsIniMode() ? QFileInfo(m_iniPath).absoluteFilePath() : OpenProfile()->fileName();
}

std::unique_ptr<CFileLock> CSettingsStore::Lock() const
{
    const QString path = FilePath();
    // Only the profile's folder is created here; the INI path is used as given.
    if (!IsIniMode())
        QDir().mkpath(QFileInfo(path).absolutePath());
    auto lock = std::make_unique<CFileLock>(path);
    if (!lock->IsHeld())
        ReportError(QStringLiteral("Settings not saved: %1%2").arg(lock->Error(), OwnerHint(path)));
    // The lock is returned even when not held, so callers must check IsHeld() before relying on
    // it.
    return lock;
}

void CSettingsStore::ReportError(const QString& text) const
{
    // The text is stored before the sink runs, so a sink that calls LastError() already sees it.
    m_lastError = text;
    if (m_errorSink)
        m_errorSink(text);
    else
        qWarning().noquote() << text;
}

int CSettingsStore::GetProfileInt(const QString& section, const QString& key,
                                  int defaultValue) const
{
    if (IsIniMode()) {
        QString text;
        if (!CIniFile(m_iniPath).Read(section, key, &text))
            return defaultValue;
        return ParseProfileInt(text, defaultValue);
    }
    const QVariant value = OpenProfile()->value(ProfileKey(section, key));
    if (!value.isValid())
        return defaultValue;
    // Integer types convert directly. Other types, such as a stored bool or byte array, give the
    // default.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toInt();
    case QMetaType::QString:
        // The native format on this platform keeps numbers as text.
        return ParseProfileInt(value.toString(), defaultValue);
    default:
        return defaultValue;
    }
}

bool CSettingsStore::GetProfileBool(const QString& section, const QString& key,
                                    bool defaultValue) const
{
    // A missing value maps the default to 1 or 0, so it comes back unchanged. A stored "2" or "-1"
    // reads as false.
    return GetProfileInt(section, key, defaultValue ? 1 : 0) == 1;
}

QString CSettingsStore::GetProfileString(const QString& section, const QString& key,
                                         const QString& defaultValue) const
{
    if (IsIniMode()) {
        QString text;
        if (!CIniFile(m_iniPath).Read(section, key, &text))
            return defaultValue;
        return text;
    }
    const QVariant value = OpenProfile()->value(ProfileKey(section, key));
    // A value stored as binary is not shown as text; the default comes back instead.
    if (!value.isValid() || value.typeId() == QMetaType::QByteArray)
        return defaultValue;
    return value.toString();
}

bool CSettingsStore::WriteProfileInt(const QString& section, const QString& key, int value)
{
    // In INI mode integers are stored as decimal text, which ParseProfileInt reads back.
    if (IsIniMode())
        return WriteProfileString(section, key, QString::number(value));
    return WriteProfileValue(*this, section, key, value);
}

bool CSettingsStore::WriteProfileBool(const QString& section, const QString& key, bool value)
{
    return WriteProfileInt(section, key, value ? 1 : 0);
}

bool CSettingsStore::WriteProfileString(const QString& section, const QString& key,
                                        const QString& value)
{
    if (IsIniMode()) {
        QString error;
        if (CIniFile(m_iniPath).Write(section, key, value, &error))
            return true;
        ReportError(QStringLiteral("Settings not saved: %1").arg(error));
        return false;
    }
    return WriteProfileValue(*this, section, key, value);
}

bool CSettingsStore::GetProfileBinary(const QString& section, const QString& key,
                                      QByteArray* bytes) const
{
    // Clearing first means every false return leaves `bytes` empty.
    bytes->clear();
    if (IsIniMode()) {
        QString letters;
        if (!CIniFile(m_iniPath).Read(section, key, &letters))
            return false;
        *bytes = DecodeBinaryLetters(letters);
        // A single stored letter decodes to zero bytes and so reads as missing.
        return !bytes->isEmpty();
    }
    const QVariant value = OpenProfile()->value(ProfileKey(section, key));
    // Only a value QSettings returns as a byte array counts; stored text is not decoded as binary.
    if (value.typeId() != QMetaType::QByteArray)
        return false;
    *bytes = value.toByteArray();
    return !bytes->isEmpty();
}

bool CSettingsStore::WriteProfileBinary(const QString& section, const QString& key,
                                        const QByteArray& bytes)
{
    // INI files hold binaries as two letters per byte.
    if (IsIniMode())
        return WriteProfileString(section, key, EncodeBinaryLetters(bytes));
    return WriteProfileValue(*this, section, key, bytes);
}

bool CSettingsStore::LoadStringArray(const QString& section, const QString& entry, int sizeLimit,
                                     QStringList* array) const
{
    QByteArray image;
    if (!GetProfileBinary(section, entry, &image))
        return false;
    // The limit is exclusive: with a limit of 4096, an image of exactly 4096 bytes is refused and
    // `array` is not touched.
    if (image.size() >= sizeLimit) {
        ReportError(QStringLiteral("List [%1] %2 not loaded: its stored form of %3 bytes "
                                   "reaches the limit of %4 bytes.")
                        .arg(section, entry)
                        .arg(image.size())
                        .arg(sizeLimit));
        return false;
    }
    if (!DecodeStringArray(image, array)) {
        ReportError(QStringLiteral("List [%1] %2 not loaded: its stored form is damaged.")
                        .arg(section, entry));
        return false;
    }
    return true;
}

bool CSettingsStore::SaveStringArray(const QString& section, const QString& entry, int sizeLimit,
                                     const QStringList& array)
{
    // The list is encoded before anything else, because only the encoded size can be checked
    // against the limit.
    const QByteArray image = EncodeStringArray(array);
    if (image.size() >= sizeLimit) {
        // The stored list keeps its previous content; the change lives in memory only.
        ReportError(QStringLiteral("List [%1] %2 not saved: its stored form of %3 bytes "
                                   "reaches the limit of %4 bytes.")
                        .arg(section, entry)
                        .arg(image.size())
                        .arg(sizeLimit));
        return false;
    }
    return WriteProfileBinary(section, entry, image);   // a failed write reports itself
}

QString EncodeBinaryLetters(const QByteArray& bytes)
{
    QString letters;
    letters.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The low nibble goes first: byte 0x3C becomes 'M' ('A'+12) followed by 'D' ('A'+3).
        letters.append(QLatin1Char(char('A' + (b & 0x0F))));
        letters.append(QLatin1Char(char('A' + (b >> 4))));
    }
    return letters;
}

QByteArray DecodeBinaryLetters(const QString& letters)
{
    const qsizetype size = letters.size() / 2;
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned c0 = letters[2 * i].unicode();
        const unsigned c1 = letters[2 * i + 1].unicode();
        // For the pair "BA", c0 is 0x42 and c1 is 0x41. 16*0x41 + 0x42 - 0x51 is 0x401, and
        // masking with 0xFF gives 0x01, which is the byte that EncodeBinaryLetters turns into
        // "BA".
        bytes[i] = static_cast<char>((16 * c1 + c0 - 0x51) & 0xFF);
    }
    return bytes;
}
