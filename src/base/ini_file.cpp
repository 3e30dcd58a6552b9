#include "base/ini_file.h"

#include "base/file_lock.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's lines without their line ends, as bytes: a write replaces one line and gives
// every other line back exactly as it was, whatever its encoding. False when an existing file
// cannot be read.
bool ReadLines(const QString& path, QList<QByteArray>* lines)
{
    lines->clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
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
    if (!trimmed.startsWith(QLatin1Char('[')))
        return QString();
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0)
        return QString();
    return trimmed.mid(1, close - 1).trimmed();
}

// Splits a "key=value" line; false for lines without an equals sign and for comment lines.
bool SplitEntry(const QString& line, QString* key, QString* value)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char(';')))
        return false;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    *key = trimmed.left(equals).trimmed();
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

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

QString OwnerHint(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid == ::geteuid())
        return QString();
    const passwd* owner = ::getpwuid(info.st_uid);
    const QString name = owner ? QString::fromLocal8Bit(owner->pw_name)
                               : QString::number(info.st_uid);
    return QStringLiteral(" (the file belongs to %1: run the program as that user, for example "
                          "with sudo -u %1)").arg(name);
}

bool ReplaceContent(const QString& path, const QByteArray& data, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat old {};
    const bool existed = ::stat(native.constData(), &old) == 0;
    QByteArray temp = native + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, ErrorText(errno)) + OwnerHint(path);
        return false;
    }
    // The new file is locked before its name appears, so that the lock this writer holds
    // passes to it with the rename (see CFileLock).
    ::flock(fd, LOCK_EX);
    QString failure;
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0)
        failure = ErrorText(errno);
    // Root editing a store of another user (or of the service's user) must not take it over.
    if (failure.isEmpty() && existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        failure = QStringLiteral("cannot keep its owner and group (%1)").arg(ErrorText(errno))
                  + OwnerHint(path);
    if (failure.isEmpty() && (!WriteAll(fd, data) || ::fsync(fd) != 0))
        failure = ErrorText(errno);
    if (failure.isEmpty() && ::rename(temp.constData(), native.constData()) != 0)
        failure = ErrorText(errno);
    if (!failure.isEmpty()) {
        ::close(fd);
        ::unlink(temp.constData());
        *error = QStringLiteral("cannot write %1: %2").arg(path, failure);
        return false;
    }
    CFileLock::Replaced(path, fd);
    return true;
}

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
            inSection = SameName(header, section);
            continue;
        }
        QString lineKey;
        QString lineValue;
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
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        *error = QStringLiteral("a line break in [%1] %2 cannot be written to %3")
                     .arg(section, key, m_path);
        return false;
    }
    // The read, the change of the one line and the write form one step for every writer.
    CFileLock lock(m_path);
    if (!lock.IsHeld()) {
        *error = lock.Error() + OwnerHint(m_path);
        return false;
    }
    QList<QByteArray> lines;
    if (!ReadLines(m_path, &lines)) {
        *error = QStringLiteral("cannot read %1").arg(m_path);
        return false;
    }

    const QByteArray entry = (key + QLatin1Char('=') + value).toUtf8();
    bool inSection = false;
    qsizetype sectionEnd = -1;   // index after the section's last non-empty line
    bool written = false;
    for (qsizetype i = 0; i < lines.size() && !written; ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        const QString header = SectionOf(line);
        if (!header.isNull()) {
            if (inSection)
                break;   // the section ended without the key
            inSection = SameName(header, section);
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        QString lineKey;
        if (SplitEntry(line, &lineKey, nullptr) && SameName(lineKey, key)) {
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
            lines.append((QLatin1Char('[') + section + QLatin1Char(']')).toUtf8());
            lines.append(entry);
        }
    }

    QByteArray data;
    for (const QByteArray& line : lines) {
        data.append(line);
        data.append("\r\n");
    }
    return ReplaceContent(m_path, data, error);
}
