/*
 * Writes the server's log file. Open chooses and opens the path, Write and WriteLine append
 * flushed bytes, and Clear starts the file again at the same path. Static helpers format the date
 * and time, build a log line, escape control characters and build the file's path.
 */
#include "base/log_file.h"

#include <algorithm>

bool CLogFile::Open(const QString& path)
{
    // Closing first lets Open switch files. m_path is kept even when opening fails, so a later
    // Clear retries the same path.
    Close();
    m_path = path;
    m_file.setFileName(path);
    // Append keeps what earlier runs wrote; the log is never truncated at start. A new file is
    // not for everybody (it names users and addresses) but for the owner and the group, which
    // may be an administrators' group that reads the logs.
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup;
    // An empty path is refused before QFile is asked, and the failure goes to the sink only when
    // one is set.
    if (path.isEmpty() || !m_file.open(QIODevice::WriteOnly | QIODevice::Append, mode)) {
        if (m_errorSink)
            m_errorSink(QStringLiteral("Cannot create or open file: '%1'").arg(path),
                        QStringLiteral("Error in CLogFile::Open()"));
        return false;
    }
    return true;
}

void CLogFile::Close()
{
    if (m_file.isOpen())
        m_file.close();
}

void CLogFile::Write(const QByteArray& text)
{
    // When writing is disabled or the file is closed, the bytes are dropped, not buffered.
    if (!m_enabled || !m_file.isOpen())
        return;
    m_file.write(text);
    // Other programs (and the console's View command) read the file while the server runs.
    m_file.flush();
}

void CLogFile::WriteLine(const QString& text)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Unlike FormatLogLine, no thread id is written here.
    Write(FormatDate(now) + FormatTime(now) + text.toUtf8() + "\r\n");
}

void CLogFile::Clear()
{
    Close();
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    // The cleared line is written only when reopening worked, and it still reaches the file only
    // after SetEnabled(true).
    if (Open(m_path))
        WriteLine(QString::fromLatin1(kClearedLine));
}

QByteArray CLogFile::FormatDate(const QDateTime& time)
{
    const QDate d = time.date();
    return QString::asprintf("%02d/%02d/%02d ", d.month(), d.day(), d.year()).toLatin1();
}

QByteArray CLogFile::FormatTime(const QDateTime& time)
{
    const QTime t = time.time();
    return QString::asprintf("%02d:%02d:%02d.%03d ", t.hour(), t.minute(), t.second(), t.msec()).toLatin1();
}

QByteArray CLogFile::FormatLogLine(const QDateTime& time, quint64 threadId, const QString& message)
{
    return FormatDate(time) + FormatTime(time) + "[" + QByteArray::number(threadId) + "] "
           + message.toUtf8() + "\r\n";
}

QString CLogFile::EscapeControls(const QString& message)
{
    const auto isControl = [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
    };
    if (std::none_of(message.begin(), message.end(), isControl))
        return message;   // the usual case: no copy
    QString escaped;
    // The 16 spare units cover a few escapes before the string must grow.
    escaped.reserve(message.size() + 16);
    for (const QChar c : message) {
        if (!isControl(c)) {
            escaped += c;
            continue;
        }
        switch (c.unicode()) {
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            // Below 0x80 only C0 controls and DEL remain, written as two hex digits; the C1 range
            // gets four.
            escaped += c.unicode() < 0x80
                ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            break;
        }
    }
    return escaped;
}

QString CLogFile::BuildPath(const QString& logPath, const QString& programFolder)
{
    QString folder = logPath.isEmpty() ? programFolder : logPath;
    // For example, "/srv/log//" gives "/srv/log/larkmail.log", while a lone "/" is chopped to
    // empty and gives "/larkmail.log".
    while (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    return folder + QStringLiteral("/larkmail.log");
}
