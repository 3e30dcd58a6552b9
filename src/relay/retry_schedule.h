// The relay's retry schedule: how long a message that could not be delivered for the moment
// waits before its next try, and the clock that schedule is measured by.
//
// Thread use: pure functions; any thread.
#pragma once

#include <QDateTime>
#include <functional>

// The relay's idea of now, in UTC. The relay thread takes it from its owner, so that tests can
// walk through a schedule of hours without waiting.
using RelayClock = std::function<QDateTime()>;

// The system clock.
RelayClock SystemRelayClock();

inline constexpr qint64 kFirstRetryDelaySecs = 5 * 60;
inline constexpr qint64 kLongestRetryDelaySecs = 4 * 60 * 60;

// The wait after the try numbered `tries` (1 for the first): 5 minutes, then twice as long
// after every further try (10, 20, 40, ... minutes), never more than 4 hours.
qint64 RetryDelaySecs(int tries);
