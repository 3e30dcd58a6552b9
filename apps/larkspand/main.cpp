// larkspand: the mail server without a desktop. It reads its settings (the INI file named by
// -c:FILE, or the user's profile), opens the log file, starts the server at once, prints the
// Server Log rows on standard output, reads its settings again on SIGHUP, and stops cleanly on
// SIGINT or SIGTERM.
#include "core/command_line.h"
#include "engine/server_engine.h"
#include "core/settings_store.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brannock"));
    QCoreApplication::setApplicationName(QStringLiteral("larkspan"));

    CSettingsStore store(ParseIniSwitch(app.arguments().mid(1)));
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

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 2;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        [[maybe_unused]] ssize_t ignored = ::read(g_signalPipe[0], &byte, 1);
        if (byte == SIGHUP)
            engine.Reload();
        else
            app.quit();
    });
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    engine.Initialize();
    // A daemon has no Start button: it starts at once.
    if (!engine.Start()) {
        engine.Shutdown();
        return 1;
    }
    app.exec();
    engine.Shutdown();
    return 0;
}
