// The texts of the Statistics view's figures, and when this program's process was started.
//
// Thread use: pure functions, apart from ProcessStartTime, which reads /proc once.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// A byte count for people: whole bytes below 1024 ("1023 bytes", and for a negative count),
// otherwise one decimal place of the largest unit that fits ("1.5 KB", "1.0 MB", "4.0 GB");
// counts beyond gigabytes stay in gigabytes ("2048.0 GB"). Units are powers of 1024.
QString FormatSize(qint64 bytes);

// A span of whole seconds: "hh:mm:ss" below a day, "1 day, hh:mm:ss" for one day, "N days,
// hh:mm:ss" from two days on. A negative span counts as 0.
QString FormatUptime(qint64 seconds);

// A moment in the locale's long date and time form.
QString FormatRunningSince(const QDateTime& moment, const QLocale& locale = QLocale());

// When the operating system started this process (in local time); where that cannot be read,
// the moment this function was first called.
QDateTime ProcessStartTime();
