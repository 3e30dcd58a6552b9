/*
 * Builds and runs the console in a fixed order: settings store from the command line, settings
 * lock, style, tray, main window, then the signal watcher and the session hooks. Every way out
 * (window, tray, signal, session end) goes through CServerDlg::ExitProgram. Its ExitRequested
 * signal leaves the event loop only while Run is inside it. The destructor takes the parts down so
 * that nothing outlives what it depends on.
 */
#include "console/server_app.h"

#include "console/product.h"
#include "console/prompt.h"
#include "console/server_dlg.h"
#include "console/system_tray.h"
#include "controls/flat_style.h"
#include "base/command_line.h"
#include "base/server_events.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "engine/server_engine.h"
#include "settings/server_lock.h"
#include "settings/settings_service.h"
#include "engine/signal_watcher.h"

#include <QApplication>
#include <QSessionManager>
#include <csignal>

namespace {
bool IsMinimizedSwitch(const QString& argument)
{
    // Three spellings of the switch, compared without regard to case, so "-Minimized" and
    // "/MINIMIZED" both count.
    return argument.compare(QLatin1String("-minimized"), Qt::CaseInsensitive) == 0
           || argument.compare(QLatin1String("/minimized"), Qt::CaseInsensitive) == 0
           || argument.compare(QLatin1String("--minimized"), Qt::CaseInsensitive) == 0;
}
} // namespace

CServerApp::CServerApp(const QStringList& arguments, QObject* parent)
    : QObject(parent), m_arguments(arguments)
{
    for (const QString& argument : arguments) {
        if (IsMinimizedSwitch(argument))
            m_startMinimized = true;
    }
}

CServerApp::~CServerApp()
{
    // The window (and with it the server) goes before the lock that guards its settings.
    m_signals.reset();
    m_window.reset();
    m_tray.reset();
    m_lock.reset();
    // The store goes last, because the lock was made from it.
    m_store.reset();
}

bool CServerApp::Init()
{
    m_store = std::make_unique<CSettingsStore>(ParseIniSwitch(m_arguments));
    m_lock = std::make_unique<CServerLock>(*m_store);
    const bool locked = m_lock->TryLock();
    // A failed lock with a known holder means another server has the settings, and the program
    // stops. A failed lock with no holder id is only logged below, and the console still starts.
    if (!locked && m_lock->HolderProcessId() != 0) {
        CPrompt::Message(nullptr, QMessageBox::Critical, QLatin1String(kProductName),
                         CServerLock::AnotherServerMessage(m_lock->HolderProcessId()));
        return false;
    }

    if (!m_store->GetProfileBool(Keys::kSettings, Keys::kDisableXpLook, false))
        QApplication::setStyle(new CFlatStyle());
    // Only a way out ends the program: closing an About box opened from the tray must not.
    QApplication::setQuitOnLastWindowClosed(false);

    m_tray = std::make_unique<CSystemTray>();
    const bool tray = m_tray->Create();
    // The window makes the engine, so the lock error can be logged only after this point.
    m_window = std::make_unique<CServerDlg>(*m_store);
    m_window->SetTrayAvailable(tray);
    if (!locked)
        m_window->Engine().LogMessage(kLogError, m_lock->Error());
    connect(m_tray.get(), &CSystemTray::CommandRequested, m_window.get(), &CServerDlg::OnCommand);
    connect(m_window.get(), &CServerDlg::ExitRequested, this, [this] {
        // Before exec has started, or after it has returned, an exit request is left alone; Run
        // calls ExitProgram itself once the loop ends.
        if (m_inEventLoop)
            QCoreApplication::exit(0);
    });

    // SIGHUP (larkspanctl reload) reads the settings again, and SIGUSR1 (larkspanctl queue)
    // has the relay look at its queue, and SIGUSR2 (larkspanctl cert renew) orders a new
    // certificate, as the daemon does.
    m_signals = std::make_unique<CSignalWatcher>(
        std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2});
    // SIGINT and SIGTERM reach the last branch and close the program as Exit does.
    connect(m_signals.get(), &CSignalWatcher::SignalReceived, m_window.get(), [this](int signal) {
        if (signal == SIGHUP)
            m_window->Engine().Reload();
        else if (signal == SIGUSR1)
            m_window->Engine().Settings().ScanQueue();
        else if (signal == SIGUSR2)
            m_window->Engine().Settings().RenewCertificate();
        else
            m_window->ExitProgram();
    });
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The session manager's save request and the application's quit both lead to the same
    // shutdown, which ExitProgram performs only once.
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { EndSession(); });
    connect(app, &QCoreApplication::aboutToQuit, this, &CServerApp::EndSession);
    return true;
}

void CServerApp::EndSession()
{
    if (m_window)
        m_window->ExitProgram();
}

void CServerApp::ShowAtStart()
{
    if (!m_startMinimized)
        m_window->show();
    else if (!m_tray->IsVisible())
        m_window->showMinimized();
}

int CServerApp::Run()
{
    ShowAtStart();
    // The flag is true only around exec, so ExitRequested quits the loop only while the loop runs.
    m_inEventLoop = true;
    const int status = QApplication::exec();
    m_inEventLoop = false;
    // Runs the shutdown when the loop ended some other way. If the shutdown already ran, this only
    // emits ExitRequested again, which does nothing now that the flag is false.
    m_window->ExitProgram();
    return status;
}
