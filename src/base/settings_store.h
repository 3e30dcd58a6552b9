// The settings store: every setting and persisted list of the server, kept either in the
// user's profile (QSettings, organisation "Brannock", application "larkspan") or, when the
// command line names one, in a private INI file. The path is fixed at construction.
//
// Several programs may write one store at once (the console, the daemon, larkspanctl): every
// write is a read-modify-write of its one value under the advisory lock of the settings file,
// and Lock() lets a caller make a read and the write that depends on it one step.
//
// Thread use: main thread, plus the relay thread reading "ScanInterval" at its start. The store
// keeps no cache; every call is one read or one write of one value.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CFileLock;

class CSettingsStore
{
public:
    // An empty path selects the profile backend; any other path the INI backend.
    explicit CSettingsStore(const QString& iniPath = QString());

    const QString& IniPath() const { return m_iniPath; }
    bool IsIniMode() const { return !m_iniPath.isEmpty(); }
    // The file that holds the store: the INI file, or the profile's file.
    QString FilePath() const;

    // Takes the lock of the settings file, which every write takes as well (locks nest), so
    // that a value read under it is still the stored one when the change is written. When it
    // cannot be taken, the returned lock is not held and the reason went to the error sink.
    std::unique_ptr<CFileLock> Lock() const;

    int GetProfileInt(const QString& section, const QString& key, int defaultValue) const;
    // True only when the stored number is exactly 1.
    bool GetProfileBool(const QString& section, const QString& key, bool defaultValue) const;
    QString GetProfileString(const QString& section, const QString& key,
                             const QString& defaultValue = QString()) const;
    bool WriteProfileInt(const QString& section, const QString& key, int value);
    bool WriteProfileBool(const QString& section, const QString& key, bool value);
    bool WriteProfileString(const QString& section, const QString& key, const QString& value);
    // False when the value is missing or empty (`bytes` emptied).
    bool GetProfileBinary(const QString& section, const QString& key, QByteArray* bytes) const;
    bool WriteProfileBinary(const QString& section, const QString& key, const QByteArray& bytes);

    // True when a stored image shorter than `sizeLimit` was decoded into `array`; otherwise
    // `array` is unchanged.
    bool LoadStringArray(const QString& section, const QString& entry, int sizeLimit,
                         QStringList* array) const;
    // True when the image was written. An image that would reach `sizeLimit` is not stored
    // (the previous value stays) and the refusal goes to the error sink.
    bool SaveStringArray(const QString& section, const QString& entry, int sizeLimit,
                         const QStringList& array);

    // Where the store reports failures that would otherwise pass silently (error level).
    void SetErrorSink(std::function<void(const QString&)> sink) { m_errorSink = std::move(sink); }
    void ReportError(const QString& text) const;
    // The text of the last failure reported, for callers that show the reason.
    const QString& LastError() const { return m_lastError; }

private:
    QString m_iniPath;
    mutable QString m_lastError;
    std::function<void(const QString&)> m_errorSink;
};

// INI letter coding of binary values: each byte as 'A' + low nibble, then 'A' + high nibble.
QString EncodeBinaryLetters(const QByteArray& bytes);
// Length / 2 bytes (a trailing odd letter ignored); each pair (c0, c1) gives 16*c1 + c0 - 0x51.
QByteArray DecodeBinaryLetters(const QString& letters);
