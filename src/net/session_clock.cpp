/*
 * Real clock: monotonic milliseconds from QDeadlineTimer, and delayed calls through
 * QTimer::singleShot.
 */
#include "net/session_clock.h"

#include <QDeadlineTimer>
#include <QTimer>

qint64 CSessionClock::NowMs() const
{
    return QDeadlineTimer::current().deadline();
}

void CSessionClock::CallAfter(QObject* context, int delayMs, std::function<void()> callback)
{
    QTimer::singleShot(delayMs, context, std::move(callback));
}
