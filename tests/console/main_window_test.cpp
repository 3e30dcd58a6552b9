// The console window built for real, offscreen: it owns a running engine, shows the Server Log
// rows and switches Start and Stop with the server's state.
#include "console/main_window.h"
#include "engine/server_engine.h"
#include "core/settings_store.h"
#include "support/test_server.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "console_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TEST(MainWindow, StartsServerShowsLogAndStops)
{
    App();
    QTemporaryDir dir;
    CSettingsStore store(dir.filePath("larkspan.ini"));
    store.WriteProfileInt("Settings", "Port", FreeLoopbackPort());
    store.WriteProfileInt("Settings", "SmtpPort", FreeLoopbackPort());
    store.WriteProfileString("Settings", "MailFolder", dir.filePath("mail/"));

    CMainWindow window(store);
    window.show();
    auto* log = window.findChild<QTreeWidget*>("serverLog");
    auto* start = window.findChild<QAction*>("startAction");
    auto* stop = window.findChild<QAction*>("stopAction");
    ASSERT_TRUE(log && start && stop);

    // "AutoStart" is on by default: the server starts once the event loop runs.
    for (int i = 0; i < 200 && !window.Engine().IsRunning(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(window.Engine().IsRunning());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    ASSERT_GE(log->topLevelItemCount(), 2);
    EXPECT_TRUE(log->topLevelItem(0)->text(2).startsWith("<POP3> Server started on port"));

    const QString shot = qEnvironmentVariable("LARK_SCREENSHOT");
    if (!shot.isEmpty())
        window.grab().save(shot);

    stop->trigger();
    EXPECT_FALSE(window.Engine().IsRunning());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(log->topLevelItem(log->topLevelItemCount() - 1)->text(2), "Mail Server stopped.");
    const auto labels = window.statusBar()->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.first()->text(), "Mail Server is offline");
}

} // namespace
