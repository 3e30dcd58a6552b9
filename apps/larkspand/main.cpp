// larkspand: the mail server without a desktop. It reads its settings (the INI file named by
// -c:FILE, or the user's profile), opens the log file, starts the server at once, prints the
// Server Log rows on standard output, reads its settings again on SIGHUP, looks at its relay
// queue at once on SIGUSR1 (larkspanctl queue), and stops cleanly on SIGINT or SIGTERM. Run as
// a service, it tells systemd when it listens.
#include "base/command_line.h"
#include "base/server_events.h"
#include "engine/acme_renewal.h"
#include "engine/server_engine.h"
#include "settings/server_lock.h"
#include "settings/settings_service.h"
#include "engine/signal_watcher.h"
#include "base/settings_store.h"
#include "service_notifier.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brannock"));
    QCoreApplication::setApplicationName(QStringLiteral("larkspan"));

    CSettingsStore store(ParseIniSwitch(app.arguments().mid(1)));
    // Declared before the engine, so that it is released only after the engine's last line.
    CServerLock lock(store);
    CServerEngine engine(store);

    QTextStream out(stdout);
    bool flushPending = false;
    QObject::connect(&engine, &CServerEngine::LogRow,
                     [&](const QString& time, quint64 threadId, const QString& message) {
                         // The layout of the console's "Copy contents".
                         out << time << " [" << threadId << "] " << message << '\n';
                         // Rows that arrive together are written together, once the engine
                         // has handled them all.
                         if (!flushPending) {
                             flushPending = true;
                             QTimer::singleShot(0, &engine, [&] {
                                 flushPending = false;
                                 out.flush();
                             });
                         }
                     });
    QObject::connect(&engine, &CServerEngine::OperatorAlert,
                     [](const QString& text, const QString& caption) {
                         std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
                     });
    // The operator reads why a port could not be opened right after the failure line.
    QObject::connect(&engine, &CServerEngine::StartFailed,
                     [&engine](const QString&, const QString& cause) {
                         engine.LogMessage(kLogError, cause);
                     });

    CSignalWatcher signalWatcher({SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2});
    if (!signalWatcher.IsWatching())
        return 2;
    QObject::connect(&signalWatcher, &CSignalWatcher::SignalReceived, [&](int signal) {
        if (signal == SIGHUP)
            engine.Reload();
        else if (signal == SIGUSR1)
            engine.Settings().ScanQueue();
        else if (signal == SIGUSR2)
            engine.Acme().RenewNow();
        else
            app.quit();
    });
    ::signal(SIGPIPE, SIG_IGN);

    if (!lock.TryLock()) {
        if (lock.HolderProcessId() != 0) {
            engine.LogMessage(kLogError, CServerLock::AnotherServerMessage(lock.HolderProcessId()));
            out.flush();
            return 1;
        }
        // Settings in a folder this user cannot write: the server runs, unguarded.
        engine.LogMessage(kLogError, lock.Error());
    }
    engine.Initialize();
    // A daemon has no Start button: it starts at once.
    if (!engine.Start()) {
        engine.Shutdown();
        return 1;
    }
    NotifyServiceReady();
    app.exec();
    NotifyServiceStopping();
    engine.Shutdown();
    return 0;
}
