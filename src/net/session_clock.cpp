#include "net/session_clock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTimer>

qint64 CSessionClock::NowSeconds() const
{
    return QDateTime::currentSecsSinceEpoch();
}

qint64 CSessionClock::NowMs() const
{
    return QDeadlineTimer::current().deadline();
}

void CSessionClock::CallAfter(QObject* context, int delayMs, std::function<void()> callback)
{
    QTimer::singleShot(delayMs, context, std::move(callback));
}
