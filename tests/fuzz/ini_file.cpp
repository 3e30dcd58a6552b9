// The INI backend of the settings store on any existing file, and the letter coding of binary
// values.
//
// Properties of a write of a value without CR or LF: the same section and key read back the
// value (without the white space around it, which the reader drops); every other line of the
// file comes back byte for byte, whatever its encoding; the file gains at most the entry and,
// for a new section, its header; every other key reads as before. A value with CR or LF is
// refused and the file left as it was. Letters: decoding gives back what encoding took, and
// a decoding of letters A to P gives back the letters.
#include "fuzz_support.h"

#include "base/ini_file.h"
#include "base/settings_store.h"

#include <QFile>

namespace {

const char* const kSections[] = {"Settings", "Domains", "RemoteIP", "settings", "IpFilter"};
const char* const kKeys[] = {"Port", "SmtpPort", "MailFolder", "Extensions", "port", "Users",
                             "WebSite", "LogPath"};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's lines as the writer keeps them: cut at LF, one CR before it dropped.
QList<QByteArray> Lines(const QByteArray& data)
{
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// `after` is `before` with one line replaced by `entry`, or `entry` inserted once, or a
// header and `entry` appended.
bool OnlyEntryChanged(const QList<QByteArray>& before, const QList<QByteArray>& after,
                      const QByteArray& entry, const QByteArray& header)
{
    if (after.size() == before.size()) {
        int changed = 0;
        for (qsizetype i = 0; i < after.size(); ++i) {
            if (after[i] != before[i]) {
                if (after[i] != entry)
                    return false;
                ++changed;
            }
        }
        return changed <= 1;
    }
    if (after.size() == before.size() + 1) {
        for (qsizetype i = 0; i < after.size(); ++i) {
            if (after[i] != entry)
                continue;
            QList<QByteArray> rest = after;
            rest.removeAt(i);
            if (rest == before)
                return true;
        }
        return false;
    }
    return after.size() == before.size() + 2 && after.mid(0, before.size()) == before
        && after[before.size()] == header && after[before.size() + 1] == entry;
}

void CheckLetters(const QByteArray& bytes)
{
    const QString letters = EncodeBinaryLetters(bytes);
    FUZZ_CHECK(letters.size() == 2 * bytes.size() && DecodeBinaryLetters(letters) == bytes,
               Escaped(bytes));
    // Any text decodes to half its length; letters A to P come back as they were.
    const QString text = QString::fromLatin1(bytes);
    const QByteArray decoded = DecodeBinaryLetters(text);
    FUZZ_CHECK(decoded.size() == text.size() / 2, Escaped(bytes));
    bool onlyAtoP = true;
    for (const QChar c : text)
        onlyAtoP = onlyAtoP && c >= QLatin1Char('A') && c <= QLatin1Char('P');
    if (onlyAtoP)
        FUZZ_CHECK(EncodeBinaryLetters(decoded) == text.left(2 * decoded.size()), Escaped(bytes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const QString section = QString::fromLatin1(data.PickValueInArray(kSections));
    const QString key = QString::fromLatin1(data.PickValueInArray(kKeys));
    const QString otherSection = QString::fromLatin1(data.PickValueInArray(kSections));
    const QString otherKey = QString::fromLatin1(data.PickValueInArray(kKeys));
    const QByteArray valueBytes = TakeBytes(data, 300);
    const QByteArray original = TakeBytes(data);
    const QString value = QString::fromUtf8(valueBytes);

    CheckLetters(valueBytes);

    CFuzzFolder folder;
    const QString path = folder.File(QStringLiteral("settings.ini"));
    WriteFuzzFile(path, original);
    const CIniFile ini(path);
    QString otherBefore;
    const bool otherFoundBefore = ini.Read(otherSection, otherKey, &otherBefore);

    QString error;
    const bool written = ini.Write(section, key, value, &error);
    const QByteArray after = ReadFile(path);
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        FUZZ_CHECK(!written && after == original, QStringLiteral("a line break was written"));
        return 0;
    }
    FUZZ_CHECK(written, error);

    QString readBack;
    FUZZ_CHECK(ini.Read(section, key, &readBack) && readBack == value.trimmed(),
               QStringLiteral("[%1] %2 wrote \"%3\", read \"%4\"").arg(section, key, value, readBack));

    const QByteArray entry = (key + QLatin1Char('=') + value).toUtf8();
    const QByteArray header = (QLatin1Char('[') + section + QLatin1Char(']')).toUtf8();
    FUZZ_CHECK(OnlyEntryChanged(Lines(original), Lines(after), entry, header),
               QStringLiteral("before:\n%1\nafter:\n%2").arg(Escaped(original), Escaped(after)));
    FUZZ_CHECK(after.isEmpty() || after.endsWith("\r\n"), Escaped(after));

    const bool sameKey = otherSection.compare(section, Qt::CaseInsensitive) == 0
                         && otherKey.compare(key, Qt::CaseInsensitive) == 0;
    if (!sameKey) {
        QString otherAfter;
        const bool otherFoundAfter = ini.Read(otherSection, otherKey, &otherAfter);
        FUZZ_CHECK(otherFoundAfter == otherFoundBefore && otherAfter == otherBefore,
                   QStringLiteral("[%1] %2 was \"%3\", is \"%4\"")
                       .arg(otherSection, otherKey, otherBefore, otherAfter));
    }
    return 0;
}
