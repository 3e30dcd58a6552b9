// Events that reach the engine on the main thread. The numbers are those the console and the
// engine have always used for these reports. Worker threads (sessions and relay) report 1224 to
// 1229 through the engine's one ordered queue (CSessionHost::PostEvent), so that the log keeps
// the order in which things happened; 1230 comes from the console as a posted CEngineEvent.
#pragma once

#include <QEvent>
#include <QString>
#include <cstdint>

class QObject;

enum EngineEventType : int {
    kEventConnected = 1224,        // text: "address|PROTOCOL"
    kEventDisconnected = 1225,     // text: "address|PROTOCOL"
    kEventLogLine = 1226,          // text logged at trace level
    kEventErrorLine = 1227,        // text logged at error level
    kEventDebugLine = 1228,        // text logged at debug level
    kEventIncomingMessage = 1229,  // text: full path of the spool file in the drop folder
    kEventRelaySwitch = 1230,      // value: new "RelayMessages"
};

// Log levels of lines and of the "LogLevel" setting.
enum LogLevel : int { kLogNone = 0, kLogError = 1, kLogTrace = 2, kLogDebug = 3 };

class CEngineEvent : public QEvent
{
public:
    CEngineEvent(int type, QString text, quint64 threadId, qint64 value = 0)
        : QEvent(QEvent::Type(type)), m_text(std::move(text)), m_threadId(threadId), m_value(value)
    {
    }

    const QString& Text() const { return m_text; }
    quint64 ThreadId() const { return m_threadId; }
    qint64 Value() const { return m_value; }

private:
    QString m_text;
    quint64 m_threadId;
    qint64 m_value;
};

// Posts an event to `target` as a Qt event of its own; never waits. Safe from any thread. Not for
// worker reports: those would overtake the ones still queued.
void PostEngineEvent(QObject* target, int type, const QString& text, quint64 threadId,
                     qint64 value = 0);

// The kernel's id of the calling thread, as the log shows it.
quint64 CurrentThreadId();

#include <functional>

// Where code that runs outside a session reports its lines (level, finished text). The engine
// turns them into log lines on the main thread; tests collect them.
using LogSink = std::function<void(int level, const QString& text)>;
