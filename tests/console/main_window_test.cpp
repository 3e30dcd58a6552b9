// The main window built for real, offscreen: its views, what shows them, the header bar and the
// task pane that follow them, the menu and toolbar state, and the look settings.
#include "console/command_ids.h"
#include "console/views/home_view.h"
#include "console/server_dlg.h"
#include "console/views/server_log_list.h"
#include "console_test_support.h"
#include "controls/header_bar.h"
#include "controls/link_button.h"
#include "controls/task_group.h"
#include "controls/task_pane.h"
#include "engine/server_engine.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Drives the real main window offscreen through each way of switching views, through the server's
// start and stop, and through its look settings. Each SViewCase pairs a show command with its view
// index, its header title and the titles of its task-pane groups, plus the commands of the view's
// own group. ExpectShows checks a window against one case. Other tests follow the menu, toolbar
// and status text as the server starts and stops, and check that a real client's reply appears in
// the log. The rest check toolbar labels, shortcuts, menu titles, the minimum size and which look
// settings hide menu icons.
struct SViewCase
{
    int command;
    int view;
    QString title; // empty: the header bar is hidden
    QStringList groups;
    QList<int> ownLinks; // the commands of the view's own group
};

// Built once and shared by the tests. Home is last because the first test takes last() as the view
// the console starts on.
const QList<SViewCase>& ViewCases()
{
    static const QList<SViewCase> cases = {
        {kCmdShowServerLog, CServerDlg::kViewServerLog, "Server Log", {"General", "Server Log Tasks"},
         {kCmdCopyLog, kCmdSaveLog, kCmdClearLog}},
        {kCmdShowConfiguration, CServerDlg::kViewConfiguration, "Configuration", {"General"}, {}},
        {kCmdShowUserAccounts, CServerDlg::kViewUserAccounts, "User Accounts", {"General", "User Account Tasks"},
         {kCmdAddUserAccount, kCmdEditUserAccount, kCmdDeleteUserAccount}},
        {kCmdShowIpFilter, CServerDlg::kViewIpFilter, "IP Filter", {"General", "IP Address Filter Tasks"},
         {kCmdAddIpAddress, kCmdEditIpAddress, kCmdDeleteIpAddress}},
        {kCmdShowStatistics, CServerDlg::kViewStatistics, "Statistics", {"General"}, {}},
        {kCmdShowHome, CServerDlg::kViewHome, "", {"General", "See Also"}, {kCmdOnlineSupport, kCmdIntroduction}},
    };
    return cases;
}

// A link's command is read from the digits after the "taskLink" prefix in its object name, so
// "taskLink32793" gives 32793. A name without digits gives 0.
QList<int> LinkCommands(const CTaskGroup* group)
{
    QList<int> commands;
    for (const CLinkButton* link : group->Links())
        commands.append(link->objectName().mid(int(qstrlen("taskLink"))).toInt());
    return commands;
}

// Checks that the stack shows the case's view and that the header bar is shown or hidden. Also
// checks the task pane's group titles, the fixed General links, the view's own links and that
// every group is expanded.
void ExpectShows(CServerDlg& window, const SViewCase& c)
{
    SCOPED_TRACE(c.title.isEmpty() ? std::string("Home") : c.title.toStdString());
    EXPECT_EQ(window.CurrentView(), c.view);
    auto* stack = window.findChild<QStackedWidget*>("viewStack");
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->currentWidget(), window.View(c.view));
    EXPECT_TRUE(window.View(c.view)->isVisible());
    auto* header = window.findChild<CHeaderBar*>("headerBar");
    EXPECT_EQ(header->isVisible(), !c.title.isEmpty());
    if (!c.title.isEmpty()) {
        EXPECT_EQ(header->Title(), c.title);
    }
    EXPECT_EQ(window.TaskPane()->GroupTitles(), c.groups);
    // General lists the same five view commands whatever view is shown.
    EXPECT_EQ(LinkCommands(window.TaskPane()->FindGroup("General")),
              (QList<int>{kCmdShowServerLog, kCmdShowConfiguration, kCmdShowUserAccounts, kCmdShowIpFilter,
                          kCmdShowStatistics}));
    // Only views with a second group have links of their own. That group is the last one, so for
    // Home it is "See Also".
    if (c.groups.size() > 1) {
        EXPECT_EQ(LinkCommands(window.TaskPane()->FindGroup(c.groups.last())), c.ownLinks);
    }
    for (CTaskGroup* group : window.TaskPane()->Groups())
        EXPECT_TRUE(group->IsExpanded());
}

TEST(MainWindowViews, EachViewCommandShowsTheViewItsHeaderAndItsTaskGroups)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    Pump();
    EXPECT_EQ(window.windowTitle(), "Larkspan Mail Server 3.3");
    ExpectShows(window, ViewCases().last()); // the console starts on Home

    // Cases run in table order, so each switch leaves the previous case's view, and the last one
    // goes from Statistics back to Home.
    for (const SViewCase& c : ViewCases()) {
        window.OnCommand(c.command);
        Pump();
        ExpectShows(window, c);
    }

    // Home, Server Log, Home again: General and See Also once each.
    window.OnCommand(kCmdShowServerLog);
    // Both switches happen before any pump, so the pane must hold only Home's groups and no
    // leftovers from Server Log.
    window.OnCommand(kCmdShowHome);
    Pump();
    EXPECT_EQ(window.TaskPane()->GroupTitles(), (QStringList{"General", "See Also"}));

    // The view already shown changes nothing: the task pane keeps its very groups.
    window.OnCommand(kCmdShowUserAccounts);
    Pump();
    // The group pointers and the collapsed General group are kept so that any rebuilding of the
    // pane would show up. Rebuilt groups would be new objects and would start expanded.
    const QList<CTaskGroup*> groups = window.TaskPane()->Groups();
    window.TaskPane()->FindGroup("General")->SetExpanded(false);
    window.OnCommand(kCmdShowUserAccounts);
    // Index 7 is not a view, so it must leave User Accounts current.
    window.ShowView(7); // not a view
    Pump();
    EXPECT_EQ(window.TaskPane()->Groups(), groups);
    EXPECT_FALSE(window.TaskPane()->FindGroup("General")->IsExpanded());
    EXPECT_EQ(window.CurrentView(), CServerDlg::kViewUserAccounts);
}

TEST(MainWindowViews, MenuKeysTaskLinksHomeButtonsAndTheHeaderMenuAllSwitchViews)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    window.activateWindow();
    // Key clicks reach only the active window, so the test stops if activation never comes.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const struct
    {
        const char* source;
        std::function<void()> act;
        int view;
    } sources[] = {
        {"F2", [&] { QTest::keyClick(&window, Qt::Key_F2); }, CServerDlg::kViewServerLog},
        {"Alt+Home", [&] { QTest::keyClick(&window, Qt::Key_Home, Qt::AltModifier); }, CServerDlg::kViewHome},
        {"F3", [&] { QTest::keyClick(&window, Qt::Key_F3); }, CServerDlg::kViewConfiguration},
        {"F4", [&] { QTest::keyClick(&window, Qt::Key_F4); }, CServerDlg::kViewUserAccounts},
        {"F5", [&] { QTest::keyClick(&window, Qt::Key_F5); }, CServerDlg::kViewIpFilter},
        {"F6", [&] { QTest::keyClick(&window, Qt::Key_F6); }, CServerDlg::kViewStatistics},
        {"toolbar Home", [&] { window.ToolbarAction(kCmdShowHome)->trigger(); }, CServerDlg::kViewHome},
        {"Home button", [&] { QTest::mouseClick(window.HomeView()->Button(kCmdShowIpFilter), Qt::LeftButton); },
         CServerDlg::kViewIpFilter},
        {"View menu", [&] { window.Action(kCmdShowConfiguration)->trigger(); }, CServerDlg::kViewConfiguration},
        {"task link",
         [&] { QTest::mouseClick(window.findChild<CLinkButton*>("taskLink32793"), Qt::LeftButton); },
         CServerDlg::kViewStatistics},
        {"header menu",
         [&] {
             QTest::mouseClick(window.HeaderBar()->TitleButton(), Qt::LeftButton);
             auto* menu = window.findChild<QMenu*>("viewMenu");
             // The menu opens through the event loop, so it is pumped until it shows. This ASSERT
             // returns only from the lambda.
             ASSERT_TRUE(PumpUntil([menu] { return menu->isVisible(); }));
             // The view menu drops from the header bar's bottom-left corner, mapped to global
             // coordinates.
             EXPECT_EQ(menu->pos(), window.HeaderBar()->mapToGlobal(QPoint(0, window.HeaderBar()->height())));
             menu->actions().at(0)->trigger(); // "Server Log"
             // Closed so that the open menu does not linger after its action has switched the
             // view.
             menu->close();
         },
         CServerDlg::kViewServerLog},
    };
    // Every source leads to a different view than the one before it, so a source that did nothing
    // would fail the check. For example, the Home button is checked right after the toolbar Home.
    for (const auto& source : sources) {
        SCOPED_TRACE(source.source);
        source.act();
        Pump();
        EXPECT_EQ(window.CurrentView(), source.view);
    }
}

TEST(MainWindow, MenuToolbarAndStatusFollowTheServerAndRealClientsShowInTheLog)
{
    SConsoleSettings settings;
    CServerDlg window(settings.store);
    window.show();
    auto* status = window.findChild<QLabel*>("statusText");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "Mail Server is offline");

    // "AutoStart" is on by default: the server starts once the event loop runs.
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().IsRunning(); }));
    EXPECT_EQ(status->text(), "Mail Server is online");
    // While running, Start is disabled and Stop is enabled.
    for (int command : {kCmdStartServer, kCmdStopServer}) {
        const bool enabled = command == kCmdStopServer;
        EXPECT_EQ(window.Action(command)->isEnabled(), enabled) << command;
    }
    EXPECT_FALSE(window.ToolbarAction(kCmdToolbarStart)->isEnabled());
    EXPECT_TRUE(window.ToolbarAction(kCmdToolbarStop)->isEnabled());

    // A raw line client on the test's SMTP port. A session must exist before the greeting is read.
    LineClient client(settings.smtpPort);
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().SessionCount() > 0; }));
    ASSERT_EQ(client.ReadLine(), "220 Larkspan Mail Server");
    ASSERT_TRUE(client.SendLine("EHLO desk"));
    // Scans column 2 of the log's top-level rows for an exact match.
    auto hasRow = [&](const QString& text) {
        for (int i = 0; i < window.ServerLog()->topLevelItemCount(); ++i) {
            if (window.ServerLog()->topLevelItem(i)->text(2) == text)
                return true;
        }
        return false;
    };
    // The multi-line reply is one row, shown whole.
    EXPECT_TRUE(PumpUntil([&] {
        // The whole reply is one row that starts with "<SMTP> " once, with its lines joined by
        // newlines.
        return hasRow("<SMTP> 250-Supported extensions:\n250-AUTH PLAIN LOGIN\n250-VRFY\n"
                      "250-STARTTLS\n250-PIPELINING\n250-8BITMIME\n250-SIZE\n250 OK");
    }));

    // Stop and Start act at once: the state, status text, actions and log row are checked without
    // pumping.
    window.ToolbarAction(kCmdToolbarStop)->trigger();
    EXPECT_FALSE(window.Engine().IsRunning());
    EXPECT_EQ(status->text(), "Mail Server is offline");
    EXPECT_TRUE(window.Action(kCmdStartServer)->isEnabled());
    EXPECT_FALSE(window.Action(kCmdStopServer)->isEnabled());
    EXPECT_TRUE(hasRow("Mail Server stopped."));
    window.Action(kCmdStartServer)->trigger();
    EXPECT_TRUE(window.Engine().IsRunning());
}

TEST(MainWindow, ToolbarMenusAndWindowAsTheConsoleHasAlwaysShownThem)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    Pump();
    QStringList labels;
    for (int command : {kCmdToolbarStart, kCmdToolbarStop, kCmdShowHome, kCmdAbout})
        labels.append(window.ToolbarAction(command)->text());
    // The toolbar labels keep their padding spaces.
    EXPECT_EQ(labels, (QStringList{" Start ", " Stop ", " Home ", " About "}));

    const QList<std::pair<int, QString>> keys = {
        {kCmdHelpTopics, "F1"}, {kCmdShowServerLog, "F2"}, {kCmdShowConfiguration, "F3"},
        {kCmdShowUserAccounts, "F4"}, {kCmdShowIpFilter, "F5"}, {kCmdShowStatistics, "F6"},
        {kCmdShowHome, "Alt+Home"}};
    // The text of each shortcut must match, such as "Alt+Home" for Home.
    for (const auto& [command, key] : keys)
        EXPECT_EQ(window.Action(command)->shortcut().toString(), key) << command;

    QStringList menus;
    for (QAction* menu : window.menuBar()->actions())
        menus.append(menu->text());
    // The ampersands mark each menu's mnemonic letter.
    EXPECT_EQ(menus, (QStringList{"&Server", "&View", "&Help"}));

    // The window never gets smaller than it was made.
    const QSize made = window.size();
    EXPECT_EQ(window.minimumSize(), made);
    window.resize(made / 2);
    Pump();
    EXPECT_GE(window.width(), made.width());
    EXPECT_GE(window.height(), made.height());
}

TEST(MainWindow, LookSettingsChooseFlatControlsAndMenuIcons)
{
    const struct
    {
        int disableXpLook;
        int disableXpMenu;
        bool menuIcons;
    } cases[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "DisableXPLook " << c.disableXpLook << " DisableXPMenu " << c.disableXpMenu);
        SConsoleSettings settings(
            {{"AutoStart", 0}, {"DisableXPLook", c.disableXpLook}, {"DisableXPMenu", c.disableXpMenu}});
        CServerDlg window(settings.store);
        // Four actions from different menus are sampled for each case.
        for (int command : {kCmdStartServer, kCmdShowServerLog, kCmdAbout, kCmdOnlineSupport})
            EXPECT_EQ(window.Action(command)->isIconVisibleInMenu(), c.menuIcons) << command;
        // The toolbar keeps its images either way.
        EXPECT_FALSE(window.ToolbarAction(kCmdToolbarStart)->icon().isNull());
    }
}

} // namespace
