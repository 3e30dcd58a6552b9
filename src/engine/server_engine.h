// The engine: owns the running server on the main thread. It holds the live configuration and
// the log file, starts and stops the two listeners, starts one session thread per accepted
// connection with its package, keeps the registry of live session threads and the counters,
// switches the relay thread, and handles every event that worker threads post to it.
//
// The console window and the daemon each own one engine. The engine never sees a widget: the
// console observes it through its signals and edits its live configuration.
#pragma once

#include "base/live_config.h"
#include "base/log_file.h"
#include "base/server_events.h"
#include "engine/listen_socket.h"
#include "net/accept_gate.h"
#include "net/login_guard.h"
#include "net/session_clock.h"
#include "net/session_host.h"
#include "net/tls_certificate.h"
#include "relay/relay_settings.h"
#include "settings/server_control.h"
#include "web/web_setup.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <memory>

class CAccountStore;
class CAcmeChallenges;
class CAcmeRenewal;
class CLocalDelivery;
class CListenSocket;
class CRelayThread;
class CSessionThread;
class CSettingsService;
class CSettingsStore;

// The figures of the statistics view.
enum class EStatistic {
    TotalConnections,     // sessions started since the program started
    CurrentConnections,   // sessions whose connect has been handled and whose disconnect has not
    Mailboxes,            // user accounts
    StoredMessages,       // messages in the mailbox folders
    BadmailMessages,      // ".eml" files in the badmail folder
    DiskUsage,            // bytes in the mailbox folders
    MostSimultaneous,     // the most sessions open at once since the program started
    // Refusals of the checks of incoming mail since the program started.
    BlockListRefusals,    // recipients refused because the client is on a block list
    GreylistDeferrals,    // recipients deferred by greylisting
    DmarcRejections,      // messages refused for the sender's DMARC policy
    SpamRefusals,         // messages refused or deferred by the spam filter
    WebSessions,          // web sessions started since the program started (not in the above)
};

class CMailCheckHost;

class CServerEngine : public QObject, public CSessionHost, public IServerControl
{
    Q_OBJECT
public:
    explicit CServerEngine(CSettingsStore& store, QObject* parent = nullptr);
    ~CServerEngine() override;

    // Reads every setting and list, loads the accounts and opens the log file (when "LogLevel"
    // is not 0). Call once, before Start.
    void Initialize();
    // Stops the server, writes the stop line, closes the log file and ends every session,
    // waiting for their threads. Called by the destructor when not called before.
    void Shutdown();

    // True when every configured listener listens (the TLS ports only when they are set).
    // Start is all or nothing: when one listener cannot open, the failing port is logged at
    // error level, StartFailed tells why, any listener already open is closed again and the
    // server stays stopped.
    bool Start();
    void Stop();
    bool IsRunning() const override { return m_running; }

    void StartRelayThread() override;
    void StopRelayThread() override;
    bool IsRelayRunning() const;
    // Where the relay thread reports its lines: the same ordered queue as the sessions' events,
    // so that the log shows every worker's lines in the order they were reported. The sink may
    // be called from any thread while the engine lives.
    LogSink RelayLogSink();
    // Restarts a running relay thread when the live settings it copies (or "ScanInterval")
    // differ from those it was started with; true when it restarted.
    bool RestartRelayIfChanged() override;
    // Has a running relay thread look at its queue at once (CRelayThread::ScanNow): a message
    // the administrator made due is tried. Without a relay thread, its next start does that.
    void ScanQueueNow() override;
    // Posts the relay switch (event 1230) to this engine: it runs once the caller has returned.
    void SwitchRelayLater(bool on) override;
    // Opens, moves or closes the log file as "LogLevel" and "LogPath" say (IServerControl).
    void FollowLogSettings(bool reopen) override;

    // The settings interface that changes this engine's settings, lists and accounts.
    CSettingsService& Settings() { return *m_settings; }
    // Reads the settings, lists and accounts again (SIGHUP); see CSettingsService::Reload.
    void Reload();

    // Logs a finished message: a Server Log row (unless debug) and, within "LogLevel", a file line.
    void LogMessage(int level, quint64 threadId, const QString& message);
    void LogMessage(int level, const QString& message) override;

    // Main thread. The mailbox figures walk the mail folder.
    qint64 GetStatistic(EStatistic statistic) const;

    // Loads the TLS certificate ("TlsCertificate" and "TlsPrivateKey", or the one made beside
    // the settings file at the first start) and logs its fingerprints; sessions accepted from
    // then on use it. False, with an error line (and its reason in `problem`), when it cannot be
    // read: the certificate in use stays, and without one STARTTLS and STLS are not offered.
    // Start loads it each time; `onlyWhenChanged` (a reload, a changed path) leaves a loaded
    // certificate alone while its paths and the files' contents are what they were.
    bool LoadTlsCertificate(bool onlyWhenChanged = false, QString* problem = nullptr) override;
    // The certificate from the ACME authority ("AcmeDirectory"), kept fresh while the server runs.
    CAcmeRenewal& Acme() { return *m_acme; }
    bool RenewCertificate() override;
    // The certificate in use (no context when TLS is not available).
    const STlsServerSetup& TlsSetup() const override { return m_tlsSetup; }
    // Tests put in a clock of their own before the sessions start; not owned.
    void SetClock(CSessionClock* clock) { m_clock = clock ? clock : &m_realClock; }

    CLiveConfig& Config() override { return m_config; }
    // The checks of incoming mail (tests put in their resolver before the sessions start).
    CMailCheckHost& MailChecks() { return *m_mailChecks; }
    CSettingsStore& Store() { return m_store; }
    CLogFile& LogFile() { return m_logFile; }
    CAccountStore& Accounts() override { return *m_accounts; }
    // The mail sessions (SMTP and POP3) open now; web sessions are counted apart.
    int SessionCount() const;
    int WebSessionCount() const;
    static constexpr int kMaxWebSessions = 32;

    // The decision on every accepted connection, for every listener.
    const CAcceptGate& Gate() const { return m_gate; }

    // CSessionHost, called from session threads.
    int GetTimeout() const override;
    QString GetMailFolder() const override;
    bool Authenticate(const QString& user, const QString& password) const override;
    // Queues a worker's event (1224 to 1229) behind those reported before it, from any thread.
    void PostEvent(int type, const QString& text, quint64 threadId) override;
    void UnregisterSession(CSessionThread* thread) override;
    CSessionClock& Clock() override { return *m_clock; }
    bool RecordFailedLogin(const QString& address) override;

signals:
    // A Server Log row: the time as "hh:mm:ss.zzz ", the thread id, the message.
    void LogRow(const QString& time, quint64 threadId, const QString& message);
    // A text the operator must see (a message box in the console).
    void OperatorAlert(const QString& text, const QString& caption);
    void RunningChanged(bool running);
    // A Start failed: the error line just logged and why the port could not be opened (in use,
    // no permission, not a port), for the operator.
    void StartFailed(const QString& failureLine, const QString& cause);
    // A session was connected or disconnected: the number of sessions open now.
    void SessionsChanged(int open);
    // Messages arrived over SMTP and went to delivery.
    void MessagesReceived(int count);
    // Another TLS certificate is in use (TlsSetup()), for the sessions accepted from now on.
    void TlsCertificateChanged();

protected:
    // Drains the event queue, and takes the relay switch (1230, posted with PostEngineEvent).
    void customEvent(QEvent* event) override;

private:
    struct SPendingEvent
    {
        int type;
        QString text;
        quint64 threadId;
    };

    // The protocol of a listener and of the sessions it accepts.
    enum class EProtocol { Smtp, Pop3, Imap };

    void HandleEvent(int type, const QString& text, quint64 threadId);
    void DrainPendingEvents();
    void Accept(CListenSocket& listener, int descriptor, EProtocol protocol, bool implicitTls);
    // Logs a connection the gate refused as a session that ended at once, and closes it with
    // the protocol's refusal (nothing on an implicit TLS port).
    void RefuseAtAccept(int descriptor, const QString& address, EProtocol protocol, bool implicitTls,
                        EAdmission admission);
    // A listener could not accept: one waiting connection is refused, with an error line.
    void OnAcceptError(CListenSocket& listener, EProtocol protocol, bool implicitTls);
    // A web session, admitted by a gate of its own (kMaxWebSessions, the per-address cap, the
    // IP filter), so that a flood of web clients never takes a place of the mail services.
    void AcceptWeb(CListenSocket& listener, int descriptor, bool implicitTls);
    void OnThreadFinished(CSessionThread* thread);
    bool OpenListener(std::unique_ptr<CListenSocket>& listener, int port, EProtocol protocol,
                      bool implicitTls = false);
    bool OpenListener(std::unique_ptr<CListenSocket>& listener, int port, const char* prefix,
                      CListenSocket::AcceptHandler handler,
                      CListenSocket::AcceptErrorHandler onError);
    // The listeners of "HttpPort" and "HttpsPort" that are set (not 0).
    bool OpenWebListeners();
    // What web sessions accepted now are handed.
    SWebSetup CurrentWebSetup() const;
    // What the relay thread copies when it starts.
    SRelaySettings CurrentRelaySettings() const;
    int CurrentScanInterval() const;
    // The listeners of "SmtpsPort", "Pop3sPort", "ImapPort" and "ImapsPort" that are set (not 0).
    bool OpenOptionalListeners();
    // A digest of the certificate's and key's paths and contents as the settings name them now.
    QByteArray TlsFilesDigest() const;
    // The certificate and key the server loads: "TlsCertificate" and "TlsPrivateKey" when set,
    // else the pair from the ACME authority when it is on and has given one, else empty (the
    // self-signed pair).
    void TlsPaths(QString* certificate, QString* key) const;
    // Warns when other users may read the settings file or the mail folder.
    void WarnAboutReadableFiles();

    CSettingsStore& m_store;
    CLiveConfig m_config;
    CLogFile m_logFile;
    std::unique_ptr<CAccountStore> m_accounts;
    std::unique_ptr<CLocalDelivery> m_delivery;
    std::unique_ptr<CMailCheckHost> m_mailChecks;

    // The registry lock guards the two thread lists; session threads take themselves out.
    mutable QMutex m_registryLock;
    static constexpr int kEventPauseMs = 5;
    // The events of every worker thread (sessions and relay) wait here in the order they were
    // reported; one Qt event wakes the main thread for a whole run of them, since a busy server
    // reports several lines for every command.
    QMutex m_eventLock;
    QList<SPendingEvent> m_pendingEvents;
    bool m_drainScheduled = false;   // under m_eventLock
    QTimer m_drainTimer;             // main thread only
    QList<CSessionThread*> m_pop3Threads;
    QList<CSessionThread*> m_smtpThreads;
    QList<CSessionThread*> m_imapThreads;
    QList<CSessionThread*> m_webThreads;
    // Every started thread until it has finished; only the main thread touches it.
    QSet<CSessionThread*> m_liveThreads;

    std::atomic<int> m_totalConnections{0};
    std::atomic<int> m_currentConnections{0};
    std::atomic<int> m_maxConnections{0};
    std::atomic<int> m_webSessions{0};

    std::unique_ptr<CListenSocket> m_pop3Listener;
    std::unique_ptr<CListenSocket> m_smtpListener;
    std::unique_ptr<CListenSocket> m_pop3sListener;
    std::unique_ptr<CListenSocket> m_smtpsListener;
    std::unique_ptr<CListenSocket> m_imapListener;
    std::unique_ptr<CListenSocket> m_imapsListener;
    std::unique_ptr<CListenSocket> m_httpListener;
    std::unique_ptr<CListenSocket> m_httpsListener;
    // The HTTP-01 challenges the ACME client has open, read by the web sessions.
    std::shared_ptr<CAcmeChallenges> m_challenges;
    std::unique_ptr<CAcmeRenewal> m_acme;
    STlsServerSetup m_tlsSetup;
    // The paths and contents of the files m_tlsSetup was loaded from, as a digest.
    QByteArray m_tlsFilesDigest;
    CSessionClock m_realClock;
    CSessionClock* m_clock = &m_realClock;
    CLoginGuard m_loginGuard;
    CAcceptGate m_gate{&m_loginGuard};
    CAcceptGate m_webGate{&m_loginGuard};
    std::unique_ptr<CRelayThread> m_relayThread;
    SRelaySettings m_relayStartedWith;
    int m_relayScanInterval = 0;
    bool m_running = false;
    bool m_shutDown = false;
    std::unique_ptr<CSettingsService> m_settings;
};
