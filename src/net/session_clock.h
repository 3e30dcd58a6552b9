// The clock the sessions' deliberate delays run on: the deferred reply to a failed login and the
// time a refused address stays refused. The engine uses the real clock; tests put in one that
// records the delays and moves its time on without waiting.
//
// Thread use: any thread. CallAfter runs its callback on the thread of `context`.
#pragma once

#include <QtGlobal>
#include <functional>

class QObject;

class CSessionClock
{
public:
    virtual ~CSessionClock() = default;

    // Milliseconds on a clock that never goes back.
    virtual qint64 NowMs() const;
    // Runs `callback` on `context`'s thread once `delayMs` have passed, unless `context` is
    // destroyed first. A timer, never a wait: the session thread goes on serving its loop.
    virtual void CallAfter(QObject* context, int delayMs, std::function<void()> callback);
};
