// Runs one SMTP or POP3 session synchronously, without a thread or an event loop: the session
// owns one end of a socket pair, the driver writes the input into the other end in chunks and
// calls the session's read handling after each, reading the replies as they come, and closes
// its end after the last chunk. The host records everything the session reports.
#pragma once

#include "net/session_clock.h"
#include "net/session_host.h"
#include "net/session_thread.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class CSessionConnection;

// The engine's side as a session sees it: no limit reached, the mail folder of this input, the
// accounts "alice" / "secret" and "bob" / "pw", and every event kept in order.
class CFuzzHost : public CSessionHost
{
public:
    explicit CFuzzHost(const QString& mailFolder) : m_mailFolder(mailFolder) {}

    int GetTimeout() const override { return 90; }
    QString GetMailFolder() const override { return m_mailFolder; }
    bool Authenticate(const QString& user, const QString& password) const override;
    void PostEvent(int type, const QString& text, quint64 threadId) override;
    void UnregisterSession(CSessionThread*) override {}
    // A failed login's delay passes at once: a fuzz input has no time to wait, and no address
    // is ever locked out, so that every input reaches the commands after the login.
    CSessionClock& Clock() override { return m_clock; }
    bool RecordFailedLogin(const QString&) override { return false; }

    struct SEvent
    {
        int type;
        QString text;
    };
    QList<SEvent> events;

private:
    class CInstantClock : public CSessionClock
    {
    public:
        void CallAfter(QObject*, int, std::function<void()> callback) override { callback(); }
    };
    CInstantClock m_clock;
    QString m_mailFolder;
};

// Stands in for the session's thread: never started, so its loop's end is a no-op.
class CIdleSessionThread : public CSessionThread
{
public:
    using CSessionThread::CSessionThread;
    const char* Protocol() const override { return "FUZZ"; }

protected:
    std::unique_ptr<CSessionConnection> CreateConnection() override { return nullptr; }
};

// One command of a session as its log tells it: the command line (the verb upper-cased, the
// argument as sent) and the replies that answered it. The greeting comes first, without a verb.
struct SExchange
{
    QByteArray verb;
    QByteArray argument;
    QList<QByteArray> replies;
};

// Reads the lines a session logged with `prefix` ("<SMTP> ") as exchanges. A session logs each
// command line, then its reply; `isNote` tells the other lines it may log in between, and
// `awaitsMore` a reply after which the same command gets another one (SMTP's 354, answered
// again at the end of the message text).
QList<SExchange> ReadExchanges(const QList<CFuzzHost::SEvent>& events, const QByteArray& prefix,
                               bool (*isNote)(const QByteArray& line),
                               bool (*awaitsMore)(const QByteArray& reply));

class CSessionDriver
{
public:
    CSessionDriver();
    ~CSessionDriver();
    CSessionDriver(const CSessionDriver&) = delete;
    CSessionDriver& operator=(const CSessionDriver&) = delete;

    // The session's end; the session takes it over (put it into the package).
    int SessionSocket() const { return m_sessionFd; }

    // Starts the session, feeds it `input` in chunks of at most one receive (sizes drawn from
    // `chunking`: 0 gives whole receives), closes the client's end after the last byte unless
    // the session ended first, and ends the session.
    void Run(CSessionConnection& session, const QByteArray& input, quint8 chunking);

    // Everything the session sent.
    const QByteArray& Replies() const { return m_replies; }

private:
    void Drain();

    int m_clientFd = -1;
    int m_sessionFd = -1;
    QByteArray m_replies;
};
