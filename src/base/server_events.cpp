/*
 * Posts engine events from any thread and supplies the calling thread's kernel id for log lines.
 */
#include "base/server_events.h"

#include <QCoreApplication>
#include <unistd.h>

void PostEngineEvent(QObject* target, int type, const QString& text, quint64 threadId, qint64 value)
{
    if (target)
        QCoreApplication::postEvent(target, new CEngineEvent(type, text, threadId, value));
}

quint64 CurrentThreadId()
{
    return static_cast<quint64>(::gettid());
}
