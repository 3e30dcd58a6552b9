/*
 * Gives the relay's UTC clock and its doubling, capped retry delay.
 */
#include "relay/retry_schedule.h"

RelayClock SystemRelayClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

qint64 RetryDelaySecs(int tries)
{
    qint64 delay = kFirstRetryDelaySecs;
    // For tries 3, 300 doubles twice to 1200 seconds; tries 1 or less keeps 300.
    for (int i = 1; i < tries && delay < kLongestRetryDelaySecs; ++i)
        delay *= 2;
    return qMin(delay, kLongestRetryDelaySecs);
}
