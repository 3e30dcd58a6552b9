// IDLE (RFC 2177): the session tells of the mailbox's changes as they happen until the client
// sends DONE. It ends at the session time-out, but never before kMinIdleSeconds.
#include "net/session_host.h"
#include "imap/imap_connection.h"

#include <QTimer>

#include <ctime>

void CImapConnection::DoIdle(const SImapCommand& command)
{
    if (!command.args.isEmpty()) {
        Tagged(command.tag, "BAD IDLE takes no arguments");
        return;
    }
    m_idleTag = command.tag;
    m_idleSince = static_cast<qint64>(::time(nullptr));
    if (m_state == State::Selected)
        SendUpdates();
    Continuation("idling");
    Flush();
    if (!m_idleTimer) {
        m_idleTimer = new QTimer(this);
        m_idleTimer->setInterval(1000);
        connect(m_idleTimer, &QTimer::timeout, this, &CImapConnection::OnIdleTick);
    }
    m_idleTimer->start();
}

void CImapConnection::TakeIdleLine(const QByteArray& line)
{
    PostLog(QString::fromLatin1(line.left(100)));
    const QByteArray tag = m_idleTag;
    m_idleTag.clear();
    m_idleTimer->stop();
    if (line.toUpper() != "DONE") {
        Tagged(tag, "BAD Expected DONE");
        return;
    }
    if (m_state == State::Selected)
        SendUpdates();
    Tagged(tag, "OK IDLE terminated");
}

void CImapConnection::OnIdleTick()
{
    // The base's idle check counts from the last activity with "Timeout"; while IDLE is on,
    // the time-out is that or kMinIdleSeconds, whichever is longer.
    const qint64 now = static_cast<qint64>(::time(nullptr));
    const qint64 limit = std::max<qint64>(Host()->GetTimeout(), kMinIdleSeconds);
    if (now - m_idleSince < limit) {
        TouchActivity();
        return;
    }
    m_idleTimer->stop();
    PostLog(QStringLiteral("Connection timed out"));
    Untagged("BYE Idle time-out");
    Flush();
    CloseSocket();
    EndSession();
}
