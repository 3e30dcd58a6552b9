// The settings store: every setting and persisted list of the server, kept either in the
// user's profile (QSettings, organisation "Brannock", application "larkspan") or, when the
// command line names one, in a private INI file. The path is fixed at construction.
//
// Thread use: main thread, plus the relay thread reading "ScanInterval" at its start. The store
// keeps no cache; every call is one read or one write of one value.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class CSettingsStore
{
public:
    // An empty path selects the profile backend; any other path the INI backend.
    explicit CSettingsStore(const QString& iniPath = QString());

    const QString& IniPath() const { return m_iniPath; }
    bool IsIniMode() const { return !m_iniPath.isEmpty(); }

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

private:
    QString m_iniPath;
    std::function<void(const QString&)> m_errorSink;
};

// INI letter coding of binary values: each byte as 'A' + low nibble, then 'A' + high nibble.
QString EncodeBinaryLetters(const QByteArray& bytes);
// Length / 2 bytes (a trailing odd letter ignored); each pair (c0, c1) gives 16*c1 + c0 - 0x51.
QByteArray DecodeBinaryLetters(const QString& letters);
