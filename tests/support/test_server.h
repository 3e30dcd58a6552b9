// The session test harness: a real engine on free loopback ports, with a temporary INI file and
// mail folder, running on a thread of its own (the test thread blocks on its client sockets),
// and a plain blocking client that talks to it line by line, in plain text or over TLS.
#pragma once

#include "net/session_clock.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <memory>

class CServerEngine;
class CSettingsStore;
class CTlsChannel;
enum class EStatistic;
class QObject;
class QThread;

// Free TCP port on 127.0.0.1 (bound once and released).
int FreeLoopbackPort();

// The sessions' clock in tests: a deferred reply is due at once (its delay is recorded and the
// time moves on by it), and otherwise the time moves only when the test says so. Nothing waits.
class CTestClock : public CSessionClock
{
public:
    qint64 NowMs() const override;
    void CallAfter(QObject* context, int delayMs, std::function<void()> callback) override;
    void Advance(qint64 ms);
    // The delays asked for so far, in order.
    QList<int> Delays() const;

private:
    mutable QMutex m_lock;
    qint64 m_now = 1000000;
    QList<int> m_delays;
};

class TestServer
{
public:
    // Settings written to the INI file before the engine starts ("Settings" section), on top
    // of: Port and SmtpPort (free ports), MailFolder (a temporary folder), LogLevel 3, LogPath.
    explicit TestServer(const QMap<QString, QVariant>& settings = {});
    ~TestServer();

    // Writes further INI values (any section) before Start; lists as string lists.
    void WriteList(const QString& section, const QString& entry, const QStringList& list);
    void WriteValue(const QString& section, const QString& key, const QVariant& value);

    // Initializes and starts the engine on its own thread, with Clock() as its sessions' clock.
    // False when Start failed.
    bool Start();
    // Stops and destroys the engine (its sessions end and are joined).
    void Shutdown();

    int Pop3Port() const { return m_pop3Port; }
    int SmtpPort() const { return m_smtpPort; }
    QString MailFolder() const;      // ends with "/"
    QString IniPath() const;
    QString LogFilePath() const;
    CTestClock& Clock() { return m_clock; }

    // Runs `work` on the engine's thread and waits for it.
    void RunOnEngine(const std::function<void(CServerEngine&)>& work);
    qint64 Statistic(EStatistic statistic);

    // Server Log rows (messages only) seen so far.
    QStringList LogLines() const;
    // Waits up to `timeoutMs` for a row containing `text`; true when seen.
    bool WaitForLog(const QString& text, int timeoutMs = 10000) const;
    // Waits until `predicate` holds for the rows.
    bool WaitForLogs(const std::function<bool(const QStringList&)>& predicate,
                     int timeoutMs = 10000) const;

private:
    QTemporaryDir m_dir;
    int m_pop3Port = 0;
    int m_smtpPort = 0;
    std::unique_ptr<CSettingsStore> m_store;
    QThread* m_thread = nullptr;
    QObject* m_anchor = nullptr;
    CServerEngine* m_engine = nullptr;
    mutable QMutex m_logLock;
    QStringList m_log;
    CTestClock m_clock;
};

// A blocking line client on 127.0.0.1. Every wait is bounded.
class LineClient
{
public:
    explicit LineClient(int port);
    ~LineClient();
    bool IsConnected() const { return m_fd >= 0; }
    // Runs the client side of a TLS handshake (after STARTTLS or STLS, or first thing on an
    // implicit TLS port); from then on everything goes over TLS. False when it failed.
    bool StartTls();

    bool Send(const QByteArray& bytes);
    bool SendLine(const QByteArray& line) { return Send(line + "\r\n"); }
    // The next line without CR LF; empty with *ok false on time-out or close.
    QByteArray ReadLine(int timeoutMs = 10000, bool* ok = nullptr);
    // Sends a line and reads one reply line.
    QByteArray Command(const QByteArray& line, int timeoutMs = 10000);
    // Reads the lines of one SMTP reply, up to the one without "-" after its code.
    QList<QByteArray> ReadSmtpReply(int timeoutMs = 10000);
    // Reads lines up to and including a line ".": the body of a multi-line reply.
    QList<QByteArray> ReadMultiLine(int timeoutMs = 10000);
    // True when the server closes the connection within the time.
    bool WaitClosed(int timeoutMs = 10000);
    // True when nothing arrives within the time (and the connection is still open).
    bool NothingWithin(int timeoutMs);
    void Close();

private:
    bool Fill(int timeoutMs);

    int m_fd = -1;
    QByteArray m_buffer;
    bool m_eof = false;
    std::unique_ptr<CTlsChannel> m_tls;
};
