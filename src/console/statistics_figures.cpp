/*
 * Turns byte counts, spans of seconds and moments into the texts of the Statistics view, and finds
 * when this process started from the kernel's /proc files. The three formatters are independent
 * pure functions. ProcessStartTime keeps its first answer in a function-local static, so /proc is
 * read at most once and every later call returns that same moment.
 */
#include "console/statistics_figures.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <unistd.h>

QString FormatSize(qint64 bytes)
{
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = kKilo * 1024;
    constexpr qint64 kGiga = kMega * 1024;
    // The limits are tested from the smallest up, so 1536 fails the first test and passes the
    // second, giving 1536 / 1024 = 1.5, shown as "1.5 KB"; a negative count takes the bytes
    // branch.
    if (bytes < kKilo)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < kMega)
        return QString::asprintf("%3.1f KB", double(bytes) / kKilo);
    if (bytes < kGiga)
        return QString::asprintf("%3.1f MB", double(bytes) / kMega);
    return QString::asprintf("%3.1f GB", double(bytes) / kGiga);
}

QString FormatUptime(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    // Example: 90061 seconds is 1 day with 3661 left over, so the hours, minutes and seconds are
    // 1, 1, 1 and the text is "1 day, 01:01:01".
    const qint64 days = seconds / 86400;
    const qint64 rest = seconds % 86400;
    const QString time = QString::asprintf("%02d:%02d:%02d", int(rest / 3600), int(rest / 60 % 60),
                                           int(rest % 60));
    if (days == 0)
        return time;
    if (days == 1)
        return QStringLiteral("1 day, ") + time;
    return QStringLiteral("%1 days, %2").arg(days).arg(time);
}

QString FormatRunningSince(const QDateTime& moment, const QLocale& locale)
{
    return locale.toString(moment, QLocale::LongFormat);
}

namespace {
// Field 22 of /proc/self/stat is the start in clock ticks after boot; the boot itself is the
// "btime" line of /proc/stat, in seconds since the epoch.
std::optional<QDateTime> ReadProcessStart()
{
    QFile self(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (!self.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = self.readAll();
    // The program name in parentheses may hold blanks; the fields after it do not.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // The offset close + 2 skips the ')' and the blank after it, so element 0 is field 3.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Fields after the name start with field 3 (the state).
    constexpr int kStartTimeField = 22 - 3;
    bool ok = false;
    const qint64 ticks = fields.value(kStartTimeField).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return std::nullopt;
    for (const QByteArray& line : system.readAll().split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        const qint64 boot = line.mid(6).trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        // Both parts become milliseconds before they are added; the ticks are multiplied before
        // dividing so fractions of a second survive, e.g. 250 ticks at 100 per second add 2500 ms.
        return QDateTime::fromMSecsSinceEpoch(boot * 1000 + ticks * 1000 / ticksPerSecond);
    }
    return std::nullopt;
}
} // namespace

QDateTime ProcessStartTime()
{
    // C++ runs this initialiser only once, even when several threads call at the same time.
    static const QDateTime start = ReadProcessStart().value_or(QDateTime::currentDateTime());
    return start;
}
