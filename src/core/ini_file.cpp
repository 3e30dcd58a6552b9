/*
 * Reads and writes single entries of an INI file, treating the file as a list of byte lines.
 * ReadLines loads the lines (a missing or empty file gives none), and SectionOf and SplitEntry
 * sort each line into a header, an entry or neither. Read returns the first matching key found
 * inside a matching section. Write replaces that same line, or inserts a new entry after the
 * section's last non-blank line, or appends a new section at the end, and then rewrites the whole
 * file through QSaveFile. SameName compares names without regard to case, and lines are decoded as
 * UTF-8 only for this matching.
 */
#include "core/ini_file.h"

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QStringList>

namespace {

// The file's lines without their line ends, as bytes: a write replaces one line and gives
// every other line back exactly as it was, whatever its encoding. False when an existing file
// cannot be read.
bool ReadLines(const QString& path, QList<QByteArray>* lines)
{
    lines->clear();
    QFile file(path);
    // A missing file is not an error: it gives no lines, so Read finds nothing and Write creates
    // the file.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // readAll does not report a failure by itself, so the device's error is checked.
    if (file.error() != QFileDevice::NoError)
        return false;
    if (data.isEmpty())
        return true;
    *lines = data.split('\n');
    if (lines->last().isEmpty())
        lines->removeLast();   // the final line end, not an empty line
    for (QByteArray& line : *lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return true;
}

// The section name of a "[Section]" header line, or a null string for any other line.
QString SectionOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    // A line that starts with '[' but has no ']' falls through as an ordinary line.
    if (!trimmed.startsWith(QLatin1Char('[')))
        return QString();
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0)
        return QString();
    // For example, "  [ Mail ] ; note" gives "Mail"; anything after the first ']' is ignored.
    return trimmed.mid(1, close - 1).trimmed();
}

// Splits a "key=value" line; false for lines without an equals sign and for comment lines.
bool SplitEntry(const QString& line, QString* key, QString* value)
{
    const QString trimmed = line.trimmed();
    // Only lines that start with ';' count as comments.
    if (trimmed.startsWith(QLatin1Char(';')))
        return false;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    *key = trimmed.left(equals).trimmed();
    // Write passes nullptr here because it needs only the key.
    if (value)
        *value = trimmed.mid(equals + 1).trimmed();
    return true;
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

CIniFile::CIniFile(const QString& path) : m_path(path) {}

bool CIniFile::Read(const QString& section, const QString& key, QString* value) const
{
    QList<QByteArray> lines;
    if (!ReadLines(m_path, &lines))
        return false;
    bool inSection = false;
    for (const QByteArray& bytes : lines) {
        const QString line = QString::fromUtf8(bytes);
        const QString header = SectionOf(line);
        if (!header.isNull()) {
            // Every header sets inSection again, so a section name that appears a second time is
            // searched again; the first match in file order wins.
            inSection = SameName(header, section);
            continue;
        }
        QString lineKey;
        QString lineValue;
        // Lines before the first header never match, because inSection starts out false.
        if (inSection && SplitEntry(line, &lineKey, &lineValue) && SameName(lineKey, key)) {
            *value = lineValue;
            return true;
        }
    }
    return false;
}

bool CIniFile::Write(const QString& section, const QString& key, const QString& value,
                     QString* error) const
{
    // This is checked before anything is read, so a refused value leaves the file untouched.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        *error = QStringLiteral("a line break in [%1] %2 cannot be written to %3")
                     .arg(section, key, m_path);
        return false;
    }
    QList<QByteArray> lines;
    if (!ReadLines(m_path, &lines)) {
        *error = QStringLiteral("cannot read %1").arg(m_path);
        return false;
    }

    // The key and value are written as given, with no spaces around the '='.
    const QByteArray entry = (key + QLatin1Char('=') + value).toUtf8();
    bool inSection = false;
    // For example, with lines "[A]", "x=1", "" and "[B]", the header sets sectionEnd to 1, "x=1"
    // moves it to 2, the blank line leaves it there, and "[B]" ends the loop, so a new entry goes
    // in at index 2, ahead of the blank line.
    qsizetype sectionEnd = -1;   // index after the section's last non-empty line
    bool written = false;
    for (qsizetype i = 0; i < lines.size() && !written; ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        const QString header = SectionOf(line);
        if (!header.isNull()) {
            if (inSection)
                break;   // the section ended without the key
            // Because the loop stops at the next header, Write looks only at the first section of
            // that name.
            inSection = SameName(header, section);
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        QString lineKey;
        if (SplitEntry(line, &lineKey, nullptr) && SameName(lineKey, key)) {
            // Only the first matching line is replaced, since `written` ends the loop; the key's
            // original spelling and spacing give way to the given key.
            lines[i] = entry;
            written = true;
        } else if (!line.trimmed().isEmpty()) {
            sectionEnd = i + 1;
        }
    }
    if (!written) {
        if (sectionEnd >= 0) {
            lines.insert(sectionEnd, entry);
        } else {
            // The new section goes at the very end, with no blank line before it.
            lines.append((QLatin1Char('[') + section + QLatin1Char(']')).toUtf8());
            lines.append(entry);
        }
    }

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    QByteArray data;
    for (const QByteArray& line : lines) {
        data.append(line);
        // Every line now ends in CR LF, even one that ended in LF alone before; its other bytes
        // are kept.
        data.append("\r\n");
    }
    file.write(data);
    // QSaveFile renames its temporary file over the target only here, and a write error that
    // happened earlier makes commit return false.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    return true;
}
