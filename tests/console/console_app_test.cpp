// The console program as a whole: every way out ends the server the same way, minimising and
// the hidden start keep the window reachable, a second server on the same settings is refused,
// a start that fails says why, and the autostart entry is written only on request.
#include "console/autostart_entry.h"
#include "console/command_ids.h"
#include "console/server_app.h"
#include "console/server_dlg.h"
#include "console/system_tray.h"
#include "console_test_support.h"
#include "engine/server_engine.h"
#include "settings/server_lock.h"

#include <QAction>
#include <QMenu>
#include <QTcpServer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

struct SRunningConsole
{
    // Builds the application from the settings file's path given as a "-c:" argument; when Init
    // fails it returns before connecting or showing anything, so MainWindow may then be null and
    // Window must not be called.
    explicit SRunningConsole(SConsoleSettings& settings, QStringList extra = {})
        : app(QStringList{QStringLiteral("-c:") + settings.IniPath()} + extra)
    {
        if (!app.Init())
            return;
        // The connection is made before ShowAtStart, so an ExitRequested sent while the window is
        // being shown is still recorded in exitRequested.
        QObject::connect(app.MainWindow(), &CServerDlg::ExitRequested, [this] { exitRequested = true; });
        app.ShowAtStart();
    }
    CServerDlg& Window() { return *app.MainWindow(); }

    CServerApp app;
    // Set only by the lambda connected in the constructor; it stays false when Init failed.
    bool exitRequested = false;
};

struct SWayOut
{
    const char* name;
    // Performs one way out on a running console; the two signal entries ignore the console and
    // raise the signal in this test process.
    std::function<void(SRunningConsole&)> take;
};

TEST(ConsoleWaysOut, EachWayOutEndsTheSessionsAndWritesTheStopLineLast)
{
    const QList<SWayOut> ways = {
        {"close box", [](SRunningConsole& c) { c.Window().close(); }},
        {"Server menu Exit", [](SRunningConsole& c) { c.Window().Action(kCmdExit)->trigger(); }},
        {"tray Exit",
         [](SRunningConsole& c) { c.app.Tray()->Menu()->findChild<QAction*>("trayExitAction")->trigger(); }},
        {"SIGTERM", [](SRunningConsole&) { ::raise(SIGTERM); }},
        {"SIGINT", [](SRunningConsole&) { ::raise(SIGINT); }},
        {"end of the desktop session", [](SRunningConsole& c) { c.app.EndSession(); }},
    };
    // Each way out gets new settings with their own free ports and log file, so its log lines are
    // checked alone.
    for (const SWayOut& way : ways) {
        SCOPED_TRACE(way.name);
        SConsoleSettings settings;
        SRunningConsole console(settings);
        ASSERT_TRUE(console.app.MainWindow());
        ASSERT_TRUE(PumpUntil([&] { return console.Window().Engine().IsRunning(); }));
        LineClient client(settings.smtpPort);
        // The session count is awaited before the greeting is read, so the way out is taken while
        // exactly one SMTP session is open and must be ended by it.
        ASSERT_TRUE(PumpUntil([&] { return console.Window().Engine().SessionCount() == 1; }));
        ASSERT_EQ(client.ReadLine(), "220 Larkspan Mail Server");

        way.take(console);
        // Every way out has to end in ExitRequested; only then are the stopped engine, zero
        // sessions, hidden window and closed client socket checked.
        ASSERT_TRUE(PumpUntil([&] { return console.exitRequested; }));
        EXPECT_FALSE(console.Window().Engine().IsRunning());
        EXPECT_EQ(console.Window().Engine().SessionCount(), 0);
        EXPECT_FALSE(console.Window().isVisible());
        EXPECT_TRUE(client.WaitClosed());

        const QByteArray log = settings.LogFile();
        // The stop line must be the last bytes of the log, ending in CRLF, and must occur once: a
        // way out that wrote it twice gives a count of 2.
        EXPECT_TRUE(log.endsWith(" *** APPLICATION STOPPED ***\r\n")) << log.right(300).constData();
        EXPECT_EQ(log.count("*** APPLICATION STOPPED ***"), 1);
        const qsizetype disconnected = log.indexOf("<SMTP> Client disconnected from 127.0.0.1");
        EXPECT_GE(disconnected, 0) << log.constData();
        // "Mail Server stopped." is expected at a smaller offset than the client's disconnect
        // line.
        EXPECT_LT(log.indexOf("Mail Server stopped."), disconnected);
    }
}

TEST(ConsoleWindowState, MinimiseHidesTheWindowOnlyWhenATrayCanBringItBack)
{
    SConsoleSettings settings;
    SRunningConsole console(settings);
    CServerDlg& window = console.Window();
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().IsRunning(); }));
    // With quitOnLastWindowClosed off, hiding the only window to the tray does not end the
    // application.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // The Statistics view is chosen first so the restore from the tray can be checked to come back
    // to it.
    window.ShowView(CServerDlg::kViewStatistics);

    // This desktop has no tray: an ordinary minimise, the window stays in the task bar.
    window.setWindowState(Qt::WindowMinimized);
    Pump();
    EXPECT_TRUE(window.isVisible());
    window.OnCommand(kCmdShowWindow);
    Pump();
    EXPECT_FALSE(window.isMinimized());

    // With a tray it hides; the server runs on, and the tray shows it again as it was.
    window.SetTrayAvailable(true);
    window.setWindowState(Qt::WindowMinimized);
    // Hiding follows the minimise through the event loop, so it is awaited rather than checked at
    // once.
    ASSERT_TRUE(PumpUntil([&] { return !window.isVisible(); }));
    EXPECT_TRUE(window.Engine().IsRunning());
    // A POP3 session accepted while the window is hidden shows the server still serves.
    LineClient client(settings.pop3Port);
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().SessionCount() == 1; }));
    EXPECT_EQ(client.ReadLine(), "+OK Larkspan Mail Server ready");
    console.app.Tray()->Menu()->findChild<QAction*>("trayShowWindowAction")->trigger();
    Pump();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.CurrentView(), CServerDlg::kViewStatistics);
}

TEST(ConsoleWindowState, HiddenStartWithoutATrayStartsMinimisedNotInvisible)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    SRunningConsole console(settings, {QStringLiteral("-minimized")});
    ASSERT_TRUE(console.app.StartsMinimized());
    Pump();
    EXPECT_TRUE(console.Window().isVisible());
    EXPECT_TRUE(console.Window().isMinimized());
}

TEST(ConsoleStart, ASecondServerOnTheSameSettingsIsRefused)
{
    SConsoleSettings settings;
    SPrompts prompts;
    // This test process holds the first lock, so the refusal is expected to name this process's
    // own pid.
    CServerLock first(settings.store);
    ASSERT_TRUE(first.TryLock());
    CServerApp second({QStringLiteral("-c:") + settings.IniPath()});
    EXPECT_FALSE(second.Init());
    EXPECT_EQ(prompts.Texts(), QStringList{QStringLiteral("Another Larkspan server uses these settings (process %1).")
                                               .arg(QCoreApplication::applicationPid())});
    // It ended before it touched anything of the first one's.
    EXPECT_FALSE(second.MainWindow());
    // No log file exists afterwards, so the refused start wrote no log.
    EXPECT_FALSE(QFile::exists(settings.LogFilePath()));
}

TEST(ConsoleStart, AFailedStartSaysWhyLeavesNothingListeningAndStartEnabled)
{
    QTcpServer blocker;
    // Port 0 lets the system pick a free port; blocker keeps it taken, and the SMTP setting points
    // at it so the engine's SMTP listen fails.
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    const int port = blocker.serverPort();
    SConsoleSettings settings({{"SmtpPort", port}});
    SPrompts prompts;
    SRunningConsole console(settings);
    ASSERT_TRUE(PumpUntil([&] { return !prompts.requests.isEmpty(); }));
    EXPECT_EQ(prompts.requests[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.requests[0].text,
              QStringLiteral("<SMTP> Server failed to start on port %1.\nPort %1 is already in use by another program.")
                  .arg(port));
    EXPECT_FALSE(console.Window().Engine().IsRunning());
    // The POP3 port is not listening either, so a failed SMTP start leaves no service running.
    EXPECT_FALSE(LineClient(settings.pop3Port).IsConnected());
    EXPECT_TRUE(console.Window().Action(kCmdStartServer)->isEnabled());
    EXPECT_TRUE(console.Window().ToolbarAction(kCmdToolbarStart)->isEnabled());
}

TEST(AutostartEntry, WrittenToTheUsersAutostartFolderOnlyWhileTurnedOn)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    QTemporaryDir config;
    // The autostart entry goes under XDG_CONFIG_HOME, pointed here at a temporary folder; isNull
    // tells an unset variable from an empty one so it can be restored as it was.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    {
        CServerDlg window(settings.store);
        QAction* item = window.Action(kCmdStartWithDesktop);
        EXPECT_FALSE(item->isChecked());
        item->trigger();
        EXPECT_TRUE(item->isChecked());
        QFile entry(config.filePath("autostart/larkspan.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        // Program, "-minimized" and "-c:" with the ini path each appear in double quotes on the
        // Exec line.
        EXPECT_TRUE(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" \"-minimized\" \"-c:"
                                  + settings.IniPath().toUtf8() + "\"\n"))
            << text.constData();
        item->trigger();
        EXPECT_FALSE(item->isChecked());
        EXPECT_FALSE(entry.exists());
    }
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

TEST(AutostartEntry, ExecQuotesEveryArgumentByTheDesktopEntryRules)
{
    // quoted holds the bytes expected between "Exec=" and the newline: "100%" becomes "100%%", and
    // the single backslash of a\b becomes four, since it is escaped once for the quoted argument
    // and once more for the value.
    const struct
    {
        QString argument;
        QByteArray quoted;
    } cases[] = {
        {"/usr/bin/larkspan", "\"/usr/bin/larkspan\""},
        {"/opt/my apps/x", "\"/opt/my apps/x\""},
        {"-c:/a \"b\".ini", "\"-c:/a \\\\\"b\\\\\".ini\""},
        {"/home/$USER/`x`", "\"/home/\\\\$USER/\\\\`x\\\\`\""},
        {"100%", "\"100%%\""},
        {"a\\b", "\"a\\\\\\\\b\""},
    };
    for (const auto& c : cases) {
        const QByteArray content = CAutostartEntry::Content(c.argument, {});
        // The Exec line is matched together with its surrounding newlines, so text found in the
        // middle of another line does not count.
        EXPECT_TRUE(content.contains("\nExec=" + c.quoted + "\n")) << content.constData();
    }
}

} // namespace
