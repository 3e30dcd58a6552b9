#include "engine/server_engine.h"

#include "accounts/account_store.h"
#include "accounts/local_delivery.h"
#include "accounts/mail_folders.h"
#include "accounts/message_count.h"
#include "base/file_modes.h"
#include "base/ip_filter.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "engine/acme_renewal.h"
#include "engine/listen_socket.h"
#include "imap/imap_connection.h"
#include "imap/imap_thread.h"
#include "engine/mail_check_host.h"
#include "mailauth/dkim_key_store.h"
#include "pop3/pop3_connection.h"
#include "pop3/pop3_thread.h"
#include "relay/relay_thread.h"
#include "settings/settings_service.h"
#include "smtp/address_rules.h"
#include "smtp/smtp_connection.h"
#include "smtp/smtp_thread.h"
#include "web/acme_challenges.h"
#include "web/http_connection.h"
#include "web/http_thread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// What the engine's own lines about a listener or session start with.
template <typename Protocol>
const char* LogPrefix(Protocol protocol)
{
    return protocol == Protocol::Smtp ? "<SMTP>" : protocol == Protocol::Pop3 ? "<POP3>" : "<IMAP>";
}

// What a plain-text port of the protocol answers a connection the gate refused.
template <typename Protocol>
SRefusalReplies Refusals(Protocol protocol)
{
    return protocol == Protocol::Smtp   ? CSmtpConnection::Refusals()
           : protocol == Protocol::Pop3 ? CPop3Connection::Refusals()
                                        : CImapConnection::Refusals();
}
} // namespace

CServerEngine::CServerEngine(CSettingsStore& store, QObject* parent)
    : QObject(parent), m_store(store)
{
    m_store.SetErrorSink([this](const QString& text) { LogMessage(kLogError, text); });
    m_logFile.SetErrorSink([this](const QString& text, const QString& caption) {
        emit OperatorAlert(text, caption);
    });
    m_accounts = std::make_unique<CAccountStore>(m_store, [this] { return m_config.MailFolder(); });
    m_delivery = std::make_unique<CLocalDelivery>(
        m_config, m_store, [this](int level, const QString& text) { LogMessage(level, text); });
    m_delivery->SetAccountCheck([this](const QString& user) { return m_accounts->HasAccount(user); });
    m_mailChecks = std::make_unique<CMailCheckHost>();
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &CServerEngine::DrainPendingEvents);
    m_settings = std::make_unique<CSettingsService>(m_store, this);
    m_challenges = std::make_shared<CAcmeChallenges>();
    m_acme = std::make_unique<CAcmeRenewal>(*this, m_challenges);
    connect(this, &CServerEngine::RunningChanged, m_settings.get(), &CSettingsService::ServerRunningChanged);
    connect(this, &CServerEngine::TlsCertificateChanged, m_settings.get(), &CSettingsService::CertificateChanged);
}

CServerEngine::~CServerEngine()
{
    Shutdown();
}

void CServerEngine::Initialize()
{
    m_config.LoadFrom(m_store);
    if (m_config.logLevel != kLogNone) {
        const QString path = CLogFile::BuildPath(m_config.LogPath(),
                                                 QCoreApplication::applicationDirPath());
        m_logFile.SetEnabled(true);
        if (m_logFile.Open(path))
            m_logFile.WriteLine(QString::fromLatin1(CLogFile::kStartLine));
    }
    // Every session holds descriptors; a flood of connections must meet the limits of the gate,
    // never the process's own, which would end it.
    m_gate.SetDescriptorLimit(CAcceptGate::RaiseDescriptorLimit());
    m_webGate.SetDescriptorLimit(m_gate.DescriptorLimit());
    LogMessage(kLogTrace, QStringLiteral("Open-file limit %1: room for %2 sessions at once.")
                              .arg(m_gate.DescriptorLimit())
                              .arg(m_gate.SessionRoom()));
    m_accounts->LoadAccounts();
    m_mailChecks->Initialize(m_config.MailFolder(), m_clock->NowSeconds(),
                             [this](const QString& line, bool error) {
                                 LogMessage(error ? kLogError : kLogTrace, line);
                             });
    WarnAboutReadableFiles();
    // Mail accepted before the program last ended (a crash, a failed copy) is delivered before
    // any session can add to the drop folder.
    m_delivery->DeliverPendingMessages();
}

void CServerEngine::Shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    Stop();

    // No session thread may outlive the engine whose data it reads. A stop request shuts the
    // session's socket down, so every thread ends soon, whatever its client does.
    const QList<CSessionThread*> threads = m_liveThreads.values();
    for (CSessionThread* thread : threads)
        thread->RequestStop();
    for (CSessionThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    m_liveThreads.clear();

    // What the sessions and the relay reported up to their end (their last replies, the
    // disconnects) belongs in the log before the stop line, which is the file's last line.
    QCoreApplication::sendPostedEvents(this);
    DrainPendingEvents();
    m_logFile.WriteLine(QString::fromLatin1(CLogFile::kStopLine));
    m_logFile.Close();

    QCoreApplication::removePostedEvents(this);
    m_drainTimer.stop();
    QMutexLocker lock(&m_eventLock);
    m_pendingEvents.clear();
    m_drainScheduled = false;
}

namespace {
// Why a listener could not open its port, in the operator's words.
QString ListenFailureCause(const QTcpServer& listener, int port)
{
    switch (listener.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("Port %1 is already in use by another program.").arg(port);
    case QAbstractSocket::SocketAccessError:
        if (port < 1024)
            return QStringLiteral("Port %1 is below 1024: listening on it needs root or the "
                                  "CAP_NET_BIND_SERVICE capability.").arg(port);
        return QStringLiteral("No permission to listen on port %1.").arg(port);
    default:
        return QStringLiteral("Port %1: %2").arg(port).arg(listener.errorString());
    }
}
} // namespace

void CServerEngine::WarnAboutReadableFiles()
{
    const QString settings = m_store.FilePath();
    if (IsReadableByOthers(settings))
        LogMessage(kLogError, QStringLiteral("Warning: other users of this machine can read the "
                                             "settings file %1, which holds the account passwords "
                                             "(chmod 600 %1).").arg(settings));
    const QString mail = MailRoot(m_config.MailFolder());
    if (IsReadableByOthers(mail))
        LogMessage(kLogError, QStringLiteral("Warning: other users of this machine can read the "
                                             "mail folder %1 (chmod 700 %1).").arg(mail));
}

bool CServerEngine::RenewCertificate()
{
    return m_running && m_acme->RenewNow();
}

void CServerEngine::TlsPaths(QString* certificate, QString* key) const
{
    *certificate = m_config.TlsCertificate();
    *key = m_config.TlsPrivateKey();
    if (!certificate->isEmpty() || !key->isEmpty())
        return;
    const QString acmeCertificate = AcmeCertificatePath(m_store.FilePath());
    if (!m_store.GetProfileString(Keys::kSettings, Keys::kAcmeDirectory, QString()).isEmpty()
        && QFile::exists(acmeCertificate)) {
        *certificate = acmeCertificate;
        *key = AcmeKeyPath(m_store.FilePath());
    }
}

QByteArray CServerEngine::TlsFilesDigest() const
{
    QString certificate;
    QString key;
    TlsPaths(&certificate, &key);
    if (certificate.isEmpty() && key.isEmpty()) {
        certificate = GeneratedCertificatePath(m_store.FilePath());
        key = GeneratedKeyPath(m_store.FilePath());
    }
    // A renewal usually writes new files under the old names, so the contents count, not only
    // the paths; a file that cannot be read counts as empty, and the load will say why.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& path : {certificate, key}) {
        digest.addData(QFile::encodeName(path));
        digest.addData(QByteArrayView("\0", 1));
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
            digest.addData(&file);
        digest.addData(QByteArrayView("\0", 1));
    }
    return digest.result();
}

bool CServerEngine::LoadTlsCertificate(bool onlyWhenChanged, QString* problem)
{
    if (onlyWhenChanged && m_tlsSetup.context && TlsFilesDigest() == m_tlsFilesDigest)
        return true;
    STlsServerSetup setup;
    QString error;
    QString certificate;
    QString key;
    TlsPaths(&certificate, &key);
    if (!PrepareServerTls(certificate, key, m_store.FilePath(),
                          m_config.HostName(), &setup, &error)) {
        if (problem)
            *problem = error;
        // A certificate that cannot be read at a reload does not take TLS away from a server
        // that had it.
        if (m_tlsSetup.context)
            LogMessage(kLogError, QStringLiteral("The TLS certificate stays as it was: %1.").arg(error));
        else
            LogMessage(kLogError, QStringLiteral("TLS is not available: %1.").arg(error));
        return false;
    }
    if (setup.created)
        LogMessage(kLogTrace, QStringLiteral("Made a self-signed TLS certificate for %1 in %2.")
                                  .arg(setup.info.host, setup.certificatePath));
    LogMessage(kLogTrace, FingerprintLogLine(setup.info));
    m_tlsSetup = setup;
    // Taken after the load: the first start has only now made the files.
    m_tlsFilesDigest = TlsFilesDigest();
    emit TlsCertificateChanged();
    return true;
}

bool CServerEngine::OpenListener(std::unique_ptr<CListenSocket>& listener, int port, EProtocol protocol,
                                 bool implicitTls)
{
    return OpenListener(
        listener, port, LogPrefix(protocol),
        [this, protocol, implicitTls](CListenSocket& from, int fd) {
            Accept(from, fd, protocol, implicitTls);
        },
        [this, protocol, implicitTls](CListenSocket& from) { OnAcceptError(from, protocol, implicitTls); });
}

bool CServerEngine::OpenListener(std::unique_ptr<CListenSocket>& listener, int port,
                                 const char* prefix, CListenSocket::AcceptHandler handler,
                                 CListenSocket::AcceptErrorHandler onError)
{
    listener = std::make_unique<CListenSocket>(std::move(handler), std::move(onError));
    // The system's largest backlog: a burst of clients must not be dropped by the kernel.
    listener->setListenBacklogSize(SOMAXCONN);
    QString cause;
    // A number outside the port range would be cut to 16 bits (76647 listens on 11111), and 0
    // would take any free port: neither is the port the operator asked for.
    if (port < 1 || port > 65535)
        cause = QStringLiteral("Port %1 is not a port number (1 to 65535).").arg(port);
    else if (!listener->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
        cause = ListenFailureCause(*listener, port);
    if (!cause.isEmpty()) {
        const QString line = QStringLiteral("%1 Server failed to start on port %2.")
                                 .arg(QLatin1String(prefix)).arg(port);
        LogMessage(kLogError, line);
        listener.reset();
        emit StartFailed(line, cause);
        return false;
    }
    LogMessage(kLogTrace, QStringLiteral("%1 Server started on port %2.")
                              .arg(QLatin1String(prefix)).arg(port));
    return true;
}

bool CServerEngine::OpenOptionalListeners()
{
    const struct {
        std::unique_ptr<CListenSocket>& listener;
        int port;
        EProtocol protocol;
        bool implicitTls;
    } optional[] = {
        {m_pop3sListener, m_config.pop3sPort, EProtocol::Pop3, true},
        {m_smtpsListener, m_config.smtpsPort, EProtocol::Smtp, true},
        {m_imapListener, m_config.imapPort, EProtocol::Imap, false},
        {m_imapsListener, m_config.imapsPort, EProtocol::Imap, true},
    };
    for (const auto& entry : optional) {
        if (entry.port != 0 && !OpenListener(entry.listener, entry.port, entry.protocol, entry.implicitTls)) {
            for (const auto& opened : optional)
                opened.listener.reset();
            return false;
        }
    }
    return true;
}

bool CServerEngine::OpenWebListeners()
{
    const char* prefix = "<HTTP>";
    // A listener that cannot accept refuses one waiting connection without a word.
    const auto onError = [this](CListenSocket& from) {
        m_webGate.RefuseOneWaiting(int(from.socketDescriptor()), QByteArray());
        LogMessage(kLogError, QStringLiteral("<HTTP> Could not accept a connection (%1).").arg(from.errorString()));
    };
    if (m_config.httpPort != 0
        && !OpenListener(m_httpListener, m_config.httpPort, prefix,
                         [this](CListenSocket& from, int fd) { AcceptWeb(from, fd, false); }, onError))
        return false;
    if (m_config.httpsPort != 0
        && !OpenListener(m_httpsListener, m_config.httpsPort, prefix,
                         [this](CListenSocket& from, int fd) { AcceptWeb(from, fd, true); }, onError)) {
        m_httpListener.reset();
        return false;
    }
    return true;
}

bool CServerEngine::Start()
{
    if (m_running)
        return true;
    // Without a certificate the TLS ports cannot serve and a login that needs TLS cannot
    // happen; a certificate the administrator named must not be replaced by plain text.
    const bool tlsRequired = m_config.smtpsPort != 0 || m_config.pop3sPort != 0 || m_config.imapsPort != 0
                             || m_config.httpsPort != 0
                             || m_config.authRequiresTls || !m_config.TlsCertificate().isEmpty();
    if (!LoadTlsCertificate() && tlsRequired)
        return false;
    if (!OpenListener(m_pop3Listener, m_config.port, EProtocol::Pop3))
        return false;
    if (!OpenListener(m_smtpListener, m_config.smtpPort, EProtocol::Smtp)) {
        // A POP3 listener left open would accept sessions of a server that is not running,
        // which Stop could not close.
        m_pop3Listener.reset();
        return false;
    }
    if (!OpenOptionalListeners()) {
        m_pop3Listener.reset();
        m_smtpListener.reset();
        return false;
    }
    if (!OpenWebListeners()) {
        m_pop3Listener.reset();
        m_smtpListener.reset();
        m_pop3sListener.reset();
        m_smtpsListener.reset();
        m_imapListener.reset();
        m_imapsListener.reset();
        return false;
    }
    m_running = true;
    emit RunningChanged(true);
    m_acme->Start();
    if (m_config.relayMessages)
        StartRelayThread();
    return true;
}

void CServerEngine::Stop()
{
    // The relay may run while the server is stopped (switched on from the Relay page); Stop
    // always ends it.
    StopRelayThread();
    if (!m_running)
        return;
    m_acme->Stop();
    m_running = false;
    emit RunningChanged(false);
    m_pop3Listener.reset();
    m_smtpListener.reset();
    m_pop3sListener.reset();
    m_smtpsListener.reset();
    m_imapListener.reset();
    m_imapsListener.reset();
    m_httpListener.reset();
    m_httpsListener.reset();
    LogMessage(kLogTrace, QStringLiteral("Mail Server stopped."));
}

SRelaySettings CServerEngine::CurrentRelaySettings() const
{
    SRelaySettings settings;
    settings.mailFolder = m_config.MailFolder();
    settings.heloName = m_config.HostName();
    settings.dnsServer = m_config.DnsServer();
    settings.localDomains = m_config.LocalDomains();
    settings.predefinedServers = m_config.PredefinedServers();
    settings.maxRecipients = m_config.maxRecipients;
    settings.relayTimeout = m_config.relayTimeout;
    settings.blockedSenders = m_config.BlockedSenders();
    settings.queueLifetimeHours =
        m_store.GetProfileInt(Keys::kSettings, Keys::kQueueLifetime, Defaults::kQueueLifetime);
    settings.delayWarningHours =
        m_store.GetProfileInt(Keys::kSettings, Keys::kDelayWarningHours, Defaults::kDelayWarningHours);
    settings.dkimKeyFolder = CDkimKeyStore::FolderBeside(m_store.FilePath());
    return settings;
}

int CServerEngine::CurrentScanInterval() const
{
    return m_store.GetProfileInt(Keys::kSettings, Keys::kScanInterval, Defaults::kScanInterval);
}

void CServerEngine::StartRelayThread()
{
    if (m_relayThread)
        return;
    // The relay works on copies: changes on the console reach it at its next start.
    const SRelaySettings settings = CurrentRelaySettings();
    m_relayStartedWith = settings;
    m_relayScanInterval = CurrentScanInterval();
    m_relayThread = std::make_unique<CRelayThread>(settings, &m_store, RelayLogSink());
    // Delivery reports the relay writes reach local delivery like any received message.
    m_relayThread->SetMessageSink(
        [this](const QString& path) { PostEvent(kEventIncomingMessage, path, CurrentThreadId()); });
    m_relayThread->SetSenderTest([](const QString& sender, const QStringList& patterns) {
        // The queue reader gives the sender's bytes as Latin-1 characters.
        return IsBlockedSender(sender.toLatin1(), PatternBytes(patterns));
    });
    m_relayThread->StartRelayThread();
    LogMessage(kLogTrace, QStringLiteral("<RELAY> Relaying thread started."));
}

bool CServerEngine::RestartRelayIfChanged()
{
    if (!m_relayThread
        || (CurrentRelaySettings() == m_relayStartedWith && CurrentScanInterval() == m_relayScanInterval))
        return false;
    StopRelayThread();
    StartRelayThread();
    return true;
}

void CServerEngine::Reload()
{
    m_settings->Reload();
}

void CServerEngine::StopRelayThread()
{
    if (!m_relayThread)
        return;
    m_relayThread->Stop();
    m_relayThread.reset();
    // The relay's last lines wait in the queue; they happened before its end.
    DrainPendingEvents();
    LogMessage(kLogTrace, QStringLiteral("<RELAY> Relaying thread stopped."));
}

LogSink CServerEngine::RelayLogSink()
{
    return [this](int level, const QString& text) {
        const int type = level == kLogError   ? kEventErrorLine
                         : level == kLogDebug ? kEventDebugLine
                                              : kEventLogLine;
        PostEvent(type, text, CurrentThreadId());
    };
}

void CServerEngine::ScanQueueNow()
{
    if (m_relayThread)
        m_relayThread->ScanNow();
}

bool CServerEngine::IsRelayRunning() const
{
    return m_relayThread != nullptr;
}

void CServerEngine::Accept(CListenSocket& listener, int descriptor, EProtocol protocol, bool implicitTls)
{
    const QString address = CAcceptGate::PeerAddress(descriptor);
    SAcceptRules rules;
    rules.connectionsLimit = m_config.connectionsLimit;
    rules.perAddressLimit = m_config.maxConnectionsPerAddress;
    rules.ipFilterMode = m_config.ipFilterMode;
    rules.ipFilter = m_config.IpFilter();
    const EAdmission admission = m_gate.Admit(descriptor, address, rules, m_clock->NowMs());
    if (admission != EAdmission::Admitted) {
        RefuseAtAccept(descriptor, address, protocol, implicitTls, admission);
        if (admission == EAdmission::NoDescriptors)
            listener.PauseBriefly();
        return;
    }

    CSessionPackage package;
    package.host = this;
    package.socket = descriptor;
    package.clientAddress = address;
    package.tls = m_tlsSetup.context;
    package.implicitTls = implicitTls;
    package.authRequiresTls = m_config.authRequiresTls;
    package.tlsHandshakeTimeout = m_config.tlsHandshakeTimeout;
    CSessionThread* thread = nullptr;
    if (protocol == EProtocol::Smtp) {
        package.maxMessageSize = m_config.maxMessageSize;
        package.authLocal = m_config.authLocal;
        package.authRemote = m_config.authRemote;
        package.localDomains = m_config.LocalDomains();
        package.forwardRules = m_config.ForwardRules();
        package.blockedSenders = m_config.BlockedSenders();
        package.serverId = m_config.ServerId();
        package.checks = m_mailChecks->Current(m_config);
        thread = new CSmtpThread(package);
    } else if (protocol == EProtocol::Pop3) {
        thread = new CPop3Thread(package);
    } else {
        thread = new CImapThread(package);
    }
    {
        QMutexLocker lock(&m_registryLock);
        (protocol == EProtocol::Smtp   ? m_smtpThreads
         : protocol == EProtocol::Pop3 ? m_pop3Threads
                                       : m_imapThreads).append(thread);
    }
    m_liveThreads.insert(thread);
    connect(thread, &QThread::finished, this, [this, thread] { OnThreadFinished(thread); },
            Qt::QueuedConnection);
    thread->start();
    // A thread that could not be created is neither running nor finished, and never will be:
    // the client sees its connection closed, the session gives its place back, and the
    // listener waits a moment before it takes the next one.
    if (!thread->isRunning() && !thread->isFinished()) {
        UnregisterSession(thread);
        m_liveThreads.remove(thread);
        delete thread;
        ::close(descriptor);
        LogMessage(kLogError, QStringLiteral("%1 Could not start a session thread; the connection was closed.")
                                  .arg(QLatin1String(LogPrefix(protocol))));
        listener.PauseBriefly();
    }
}

void CServerEngine::RefuseAtAccept(int descriptor, const QString& address, EProtocol protocol,
                                   bool implicitTls, EAdmission admission)
{
    // The lines a refused session always wrote, in the same order, so that the log and the
    // counters read as before; only no thread was made for it.
    const QString prefix = QLatin1String(LogPrefix(protocol)) + QLatin1Char(' ');
    const QString event = address + QLatin1Char('|') + QLatin1String(LogPrefix(protocol)).mid(1, 4);
    const quint64 tid = CurrentThreadId();
    HandleEvent(kEventConnected, event, tid);
    LogMessage(admission == EAdmission::NoDescriptors ? kLogError : kLogTrace, tid,
               prefix + CAcceptGate::DenialText(admission));
    // An implicit TLS port has no channel for a plain-text reply before the handshake.
    const QByteArray reply =
        implicitTls ? QByteArray()
                    : CAcceptGate::ReplyFor(admission, Refusals(protocol));
    CAcceptGate::RefuseConnection(descriptor, reply);
    if (!reply.isEmpty())
        LogMessage(kLogTrace, tid, prefix + QString::fromLatin1(reply));
    HandleEvent(kEventDisconnected, event, tid);
}

void CServerEngine::OnAcceptError(CListenSocket& listener, EProtocol protocol, bool implicitTls)
{
    const QByteArray reply = implicitTls ? QByteArray() : Refusals(protocol).tooManyUsers;
    const bool refused = m_gate.RefuseOneWaiting(int(listener.socketDescriptor()), reply);
    LogMessage(kLogError, QStringLiteral("%1 Could not accept a connection (%2)%3; accepting "
                                         "again in %4 ms.")
                              .arg(QLatin1String(LogPrefix(protocol)), listener.errorString(),
                                   refused ? QStringLiteral(": one waiting connection refused")
                                           : QString())
                              .arg(CListenSocket::kAcceptPauseMs));
}

SWebSetup CServerEngine::CurrentWebSetup() const
{
    SWebSetup web;
    web.hostName = m_config.HostName();
    web.localDomains = m_config.LocalDomains();
    web.smtpPort = m_config.smtpPort;
    web.smtpsPort = m_config.smtpsPort;
    web.pop3Port = m_config.port;
    web.pop3sPort = m_config.pop3sPort;
    // The IMAP ports by name: 0 (or absent) where IMAP is off.
    web.imapPort = m_store.GetProfileInt(Keys::kSettings, QStringLiteral("ImapPort"), 0);
    web.imapsPort = m_store.GetProfileInt(Keys::kSettings, QStringLiteral("ImapsPort"), 0);
    web.tls = m_tlsSetup.context != nullptr;
    web.authRequiresTls = m_config.authRequiresTls;
    web.mtaStsMode = m_store.GetProfileString(Keys::kSettings, Keys::kMtaStsMode,
                                              Defaults::kMtaStsMode);
    web.challenges = m_challenges;
    return web;
}

void CServerEngine::AcceptWeb(CListenSocket& listener, int descriptor, bool implicitTls)
{
    const QString address = CAcceptGate::PeerAddress(descriptor);
    SAcceptRules rules;
    rules.connectionsLimit = kMaxWebSessions;
    rules.perAddressLimit = m_config.maxConnectionsPerAddress;
    rules.ipFilterMode = m_config.ipFilterMode;
    rules.ipFilter = m_config.IpFilter();
    const EAdmission admission = m_webGate.Admit(descriptor, address, rules, m_clock->NowMs());
    if (admission != EAdmission::Admitted) {
        LogMessage(admission == EAdmission::NoDescriptors ? kLogError : kLogTrace,
                   QStringLiteral("<HTTP> %1 (%2)").arg(CAcceptGate::DenialText(admission), address));
        // An implicit TLS port has no channel for a plain-text reply before the handshake.
        CAcceptGate::RefuseConnection(
            descriptor, implicitTls ? QByteArray() : CAcceptGate::ReplyFor(admission, CHttpConnection::Refusals()));
        if (admission == EAdmission::NoDescriptors)
            listener.PauseBriefly();
        return;
    }
    CSessionPackage package;
    package.host = this;
    package.socket = descriptor;
    package.clientAddress = address;
    package.tls = m_tlsSetup.context;
    package.implicitTls = implicitTls;
    package.tlsHandshakeTimeout = m_config.tlsHandshakeTimeout;
    CSessionThread* thread = new CHttpThread(package, CurrentWebSetup());
    {
        QMutexLocker lock(&m_registryLock);
        m_webThreads.append(thread);
    }
    m_liveThreads.insert(thread);
    connect(thread, &QThread::finished, this, [this, thread] { OnThreadFinished(thread); },
            Qt::QueuedConnection);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        UnregisterSession(thread);
        m_liveThreads.remove(thread);
        delete thread;
        ::close(descriptor);
        LogMessage(kLogError, QStringLiteral("<HTTP> Could not start a session thread; the connection was closed."));
        listener.PauseBriefly();
    }
}

void CServerEngine::OnThreadFinished(CSessionThread* thread)
{
    if (!m_liveThreads.remove(thread))
        return;
    thread->wait();
    delete thread;
}

void CServerEngine::UnregisterSession(CSessionThread* thread)
{
    bool removed = false;
    bool removedWeb = false;
    {
        QMutexLocker lock(&m_registryLock);
        removed = m_smtpThreads.removeOne(thread) || m_pop3Threads.removeOne(thread)
                  || m_imapThreads.removeOne(thread);
        removedWeb = !removed && m_webThreads.removeOne(thread);
    }
    // Once per session: its place at the gate is free again.
    if (removed)
        m_gate.Release(thread->Package().clientAddress);
    if (removedWeb)
        m_webGate.Release(thread->Package().clientAddress);
}

int CServerEngine::WebSessionCount() const
{
    QMutexLocker lock(&m_registryLock);
    return m_webThreads.size();
}

int CServerEngine::SessionCount() const
{
    QMutexLocker lock(&m_registryLock);
    return m_smtpThreads.size() + m_pop3Threads.size() + m_imapThreads.size();
}

int CServerEngine::GetTimeout() const
{
    return m_config.timeout;
}

QString CServerEngine::GetMailFolder() const
{
    return m_config.MailFolder();
}

bool CServerEngine::Authenticate(const QString& user, const QString& password) const
{
    return m_accounts->Authenticate(user, password);
}

bool CServerEngine::RecordFailedLogin(const QString& address)
{
    return m_loginGuard.RecordFailure(address, m_clock->NowMs());
}

namespace {
QEvent::Type PendingEventsType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}
} // namespace

void CServerEngine::PostEvent(int type, const QString& text, quint64 threadId)
{
    bool wake = false;
    {
        QMutexLocker lock(&m_eventLock);
        m_pendingEvents.append({type, text, threadId});
        // Connects and disconnects keep the count that the next session's limit check reads,
        // so they never wait for the pause.
        wake = !m_drainScheduled || type == kEventConnected || type == kEventDisconnected;
        m_drainScheduled = true;
    }
    if (wake)
        QCoreApplication::postEvent(this, new QEvent(PendingEventsType()));
}

void CServerEngine::customEvent(QEvent* event)
{
    if (event->type() == PendingEventsType()) {
        DrainPendingEvents();
        return;
    }
    // The switch comes from the console on the main thread; nothing a worker reported is
    // behind it.
    auto* engineEvent = dynamic_cast<CEngineEvent*>(event);
    if (engineEvent && engineEvent->type() == QEvent::Type(kEventRelaySwitch)) {
        if (engineEvent->Value() == 0)
            StopRelayThread();
        else
            StartRelayThread();
    }
}

void CServerEngine::DrainPendingEvents()
{
    QList<SPendingEvent> pending;
    {
        QMutexLocker lock(&m_eventLock);
        pending.swap(m_pendingEvents);
        if (pending.isEmpty()) {
            m_drainScheduled = false;
            return;
        }
    }
    // The messages that arrived together are delivered together, where the first of them
    // arrived: their copies share the flush of each folder, and every session's delivery lines
    // still come before the reply that it sent after handing its message over.
    QStringList incoming;
    for (const SPendingEvent& item : pending) {
        if (item.type == kEventIncomingMessage)
            incoming.append(item.text);
    }
    bool delivered = false;
    for (const SPendingEvent& item : pending) {
        if (item.type != kEventIncomingMessage) {
            HandleEvent(item.type, item.text, item.threadId);
        } else if (!delivered) {
            m_delivery->DeliverIncomingMessages(incoming);
            delivered = true;
            emit MessagesReceived(int(incoming.size()));
        }
    }
    // While sessions keep reporting, the main thread looks again after a short pause instead
    // of being woken for every line: a busy server reports several lines per command.
    if (!m_drainTimer.isActive())
        m_drainTimer.start(kEventPauseMs);
}

void CServerEngine::HandleEvent(int type, const QString& text, quint64 tid)
{
    switch (type) {
    case kEventConnected: {
        if (text.endsWith(QLatin1String("|HTTP"))) {
            ++m_webSessions;
            LogMessage(kLogTrace, tid, QStringLiteral("<HTTP> Client connected from %1").arg(text.section(QLatin1Char('|'), 0, 0)));
            break;
        }
        const int current = ++m_currentConnections;
        ++m_totalConnections;
        if (current > m_maxConnections)
            m_maxConnections = current;
        LogMessage(kLogTrace, tid, QStringLiteral("<%1> Client connected from %2")
                                       .arg(text.section(QLatin1Char('|'), 1), text.section(QLatin1Char('|'), 0, 0)));
        emit SessionsChanged(current);
        break;
    }
    case kEventDisconnected: {
        if (text.endsWith(QLatin1String("|HTTP"))) {
            LogMessage(kLogTrace, tid, QStringLiteral("<HTTP> Client disconnected from %1").arg(text.section(QLatin1Char('|'), 0, 0)));
            break;
        }
        const int current = --m_currentConnections;
        LogMessage(kLogTrace, tid, QStringLiteral("<%1> Client disconnected from %2")
                                       .arg(text.section(QLatin1Char('|'), 1), text.section(QLatin1Char('|'), 0, 0)));
        emit SessionsChanged(current);
        break;
    }
    case kEventLogLine:
        LogMessage(kLogTrace, tid, text);
        break;
    case kEventErrorLine:
        LogMessage(kLogError, tid, text);
        break;
    case kEventDebugLine:
        LogMessage(kLogDebug, tid, text);
        break;
    default:
        break;
    }
}

void CServerEngine::LogMessage(int level, const QString& message)
{
    LogMessage(level, CurrentThreadId(), message);
}

void CServerEngine::LogMessage(int level, quint64 threadId, const QString& text)
{
    // Lines carry what clients sent (commands, addresses, host names): one line each, in the
    // file, on standard output and in the Server Log alike.
    const QString message = CLogFile::EscapeControls(text);
    const QDateTime now = QDateTime::currentDateTime();
    if (level != kLogDebug)
        emit LogRow(QString::fromLatin1(CLogFile::FormatTime(now)), threadId, message);
    if (level <= m_config.logLevel)
        m_logFile.Write(CLogFile::FormatLogLine(now, threadId, message));
}

qint64 CServerEngine::GetStatistic(EStatistic statistic) const
{
    switch (statistic) {
    case EStatistic::TotalConnections:
        return m_totalConnections;
    case EStatistic::CurrentConnections:
        return m_currentConnections;
    case EStatistic::Mailboxes:
        return m_accounts->GetAccountCount();
    case EStatistic::StoredMessages:
        return m_accounts->CountStoredMessages();
    case EStatistic::BadmailMessages:
        return CountFolderMessages(BadmailFolder(m_config.MailFolder())).files;
    case EStatistic::DiskUsage:
        return m_accounts->GetMailboxDiskUsage();
    case EStatistic::MostSimultaneous:
        return m_maxConnections;
    case EStatistic::BlockListRefusals:
        return m_mailChecks->Counters().blockList;
    case EStatistic::GreylistDeferrals:
        return m_mailChecks->Counters().greylist;
    case EStatistic::DmarcRejections:
        return m_mailChecks->Counters().dmarc;
    case EStatistic::SpamRefusals:
        return m_mailChecks->Counters().spam;
    case EStatistic::WebSessions:
        return m_webSessions;
    }
    return 0;
}

void CServerEngine::SwitchRelayLater(bool on)
{
    PostEngineEvent(this, kEventRelaySwitch, QString(), 0, on ? 1 : 0);
}

void CServerEngine::FollowLogSettings(bool reopen)
{
    CLogFile& log = m_logFile;
    const CLiveConfig& config = m_config;
    const QString stopLine = QString::fromLatin1(CLogFile::kStopLine);
    if (config.logLevel == kLogNone) {
        if (log.IsOpen()) {
            log.WriteLine(stopLine);
            log.Close();
        }
        return;
    }
    const QString path =
        CLogFile::BuildPath(config.LogPath(), QCoreApplication::applicationDirPath());
    if (log.IsOpen() && log.Path() == path) {
        // A rotated log has been moved away: the same name is opened afresh.
        if (reopen)
            log.Open(path);
        return;
    }
    if (log.IsOpen()) {
        log.WriteLine(stopLine);
        log.Close();
    }
    log.SetEnabled(true);
    if (log.Open(path))
        log.WriteLine(QString::fromLatin1(CLogFile::kStartLine));
}
