/*
 * Builds the console's QActions from two static tables, one for the main menu and one for the
 * toolbar, and keeps each table's actions in its own hash keyed by command number. Every action,
 * including those of the view and log menus made on demand, sends its number through the one
 * CommandTriggered signal. Call the constructor first; FillMenuBar and FillToolBar then place the
 * stored actions, and the menu factories make fresh actions each time.
 */
#include "console/console_actions.h"

#include "console/command_ids.h"
#include "console/console_icons.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace {
struct SActionInfo
{
    int command;
    const char* text;
    const char* objectName;
    // A default QKeyCombination holds Qt::Key_unknown, which the constructor reads as "no
    // shortcut".
    QKeyCombination key; // empty: no key
    int icon;            // shown in the menus unless they are plain; 0: none
};

// The main menu's items. The keys are the whole accelerator table: F1 to F6 and Alt+Home.
const SActionInfo kMenuActions[] = {
    {kCmdStartServer, "&Start Server", "startServerAction", {}, kIconStart},
    {kCmdStopServer, "S&top Server", "stopServerAction", {}, kIconStop},
    {kCmdSetupWizard, "Mail Server Setup Wizard...", "setupWizardAction", {}, kIconSetupWizard},
    {kCmdStartWithDesktop, "Start with the &Desktop", "startWithDesktopAction", {}, 0},
    {kCmdExit, "E&xit", "exitAction", {}, 0},
    {kCmdShowHome, "&Home", "showHomeAction", QKeyCombination(Qt::AltModifier, Qt::Key_Home), kIconHome},
    {kCmdShowServerLog, "Server &Log", "showServerLogAction", QKeyCombination(Qt::Key_F2), kIconServerLog},
    {kCmdShowConfiguration, "&Configuration", "showConfigurationAction", QKeyCombination(Qt::Key_F3), kIconConfiguration},
    {kCmdShowUserAccounts, "User &Accounts", "showUserAccountsAction", QKeyCombination(Qt::Key_F4), kIconUserAccounts},
    {kCmdShowIpFilter, "&IP Filter", "showIpFilterAction", QKeyCombination(Qt::Key_F5), kIconIpFilter},
    {kCmdShowStatistics, "St&atistics", "showStatisticsAction", QKeyCombination(Qt::Key_F6), kIconStatistics},
    {kCmdHelpTopics, "&Help Topics", "helpTopicsAction", QKeyCombination(Qt::Key_F1), 0},
    {kCmdOnlineSupport, "&Online Support", "onlineSupportAction", {}, kIconOnlineSupport},
    {kCmdWhatIsMyIp, "&What is my IP address?", "whatIsMyIpAction", {}, kIconPublicIp},
    {kCmdAbout, "&About...", "aboutAction", {}, kIconAbout},
};

// The toolbar's buttons. Their labels carry blanks on both sides, which widen the buttons.
const SActionInfo kToolbarActions[] = {
    {kCmdToolbarStart, " Start ", "toolbarStartAction", {}, kIconStart},
    {kCmdToolbarStop, " Stop ", "toolbarStopAction", {}, kIconStop},
    {kCmdShowHome, " Home ", "toolbarHomeAction", {}, kIconHome},
    {kCmdAbout, " About ", "toolbarAboutAction", {}, kIconAbout},
};
} // namespace

CConsoleActions::CConsoleActions(QWidget* window, bool menuIcons)
    : QObject(window), m_window(window), m_menuIcons(menuIcons)
{
    for (const SActionInfo& info : kMenuActions) {
        QAction* action = Make(info.command, QLatin1String(info.text), QLatin1String(info.objectName), info.icon);
        // Rows without a key get no shortcut at all, rather than an empty QKeySequence.
        if (info.key.key() != Qt::Key_unknown)
            action->setShortcut(QKeySequence(info.key));
        // Adding the action to the window makes its shortcut active anywhere in it, even though no
        // menu is open.
        m_window->addAction(action);
        m_actions.insert(info.command, action);
    }
    // Start with the Desktop is the only checkable item. It must stay in kMenuActions, because
    // value() returns nullptr for an unknown command.
    m_actions.value(kCmdStartWithDesktop)->setCheckable(true);

    // Toolbar actions are separate objects from the menu actions even for shared commands such as
    // Home and About. They sit in their own hash so the two do not overwrite each other, and they
    // are not added to the window, so they carry no shortcuts.
    for (const SActionInfo& info : kToolbarActions) {
        QAction* action = Make(info.command, QLatin1String(info.text), QLatin1String(info.objectName), info.icon);
        m_toolbarActions.insert(info.command, action);
    }
}

QAction* CConsoleActions::Make(int command, const QString& text, const QString& objectName, int icon)
{
    auto* action = new QAction(text, m_window);
    action->setObjectName(objectName);
    // An icon number of 0 means no image. The menu icon setting only matters for actions that have
    // one.
    if (icon != 0) {
        action->setIcon(ConsoleIcon(icon));
        action->setIconVisibleInMenu(m_menuIcons);
    }
    // The lambda captures the command number, so every action reports through one signal instead
    // of its own slot.
    connect(action, &QAction::triggered, this, [this, command] { emit CommandTriggered(command); });
    return action;
}

QAction* CConsoleActions::Action(int command) const
{
    return m_actions.value(command);
}

QAction* CConsoleActions::ToolbarAction(int command) const
{
    return m_toolbarActions.value(command);
}

QMenu* CConsoleActions::AddMenu(QMenuBar* bar, const QString& title, const QString& objectName,
                                const QList<int>& commands)
{
    // The QMenuBar owns the new menu. The stored action is shared with the window, so a key press
    // and a menu click reach the same QAction.
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(objectName);
    for (int command : commands) {
        // In the command list, 0 marks a separator, which is why no command uses that number.
        if (command == 0)
            menu->addSeparator();
        else
            menu->addAction(m_actions.value(command));
    }
    return menu;
}

void CConsoleActions::FillMenuBar(QMenuBar* bar)
{
    AddMenu(bar, QStringLiteral("&Server"), QStringLiteral("serverMenu"),
            {kCmdStartServer, kCmdStopServer, 0, kCmdSetupWizard, 0, kCmdStartWithDesktop, 0, kCmdExit});
    AddMenu(bar, QStringLiteral("&View"), QStringLiteral("viewMainMenu"),
            {kCmdShowHome, 0, kCmdShowServerLog, kCmdShowConfiguration, kCmdShowUserAccounts,
             kCmdShowIpFilter, kCmdShowStatistics});
    AddMenu(bar, QStringLiteral("&Help"), QStringLiteral("helpMenu"),
            {kCmdHelpTopics, kCmdOnlineSupport, 0, kCmdWhatIsMyIp, 0, kCmdAbout});
}

void CConsoleActions::FillToolBar(QToolBar* toolbar)
{
    // The loop follows the table rather than the hash, because QHash order is undefined and the
    // buttons must keep the order Start, Stop, Home, About.
    for (const SActionInfo& info : kToolbarActions) {
        QAction* action = m_toolbarActions.value(info.command);
        toolbar->addAction(action);
        // Screen readers read the label without its padding blanks.
        if (QWidget* button = toolbar->widgetForAction(action))
            button->setAccessibleName(action->text().trimmed());
    }
}

// Each call creates new actions owned by the new menu; they share nothing with the main menu's
// View items and have no shortcuts.
QMenu* CConsoleActions::CreateViewMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("viewMenu"));
    const struct
    {
        int command;
        const char* text;
        int icon;
    } items[] = {{kCmdShowServerLog, "Server Log", kIconServerLog},
                 {kCmdShowConfiguration, "Configuration", kIconConfiguration},
                 {kCmdShowUserAccounts, "User Accounts", kIconUserAccounts},
                 {kCmdShowIpFilter, "IP Filter", kIconIpFilter},
                 {kCmdShowStatistics, "Statistics", kIconStatistics}};
    for (const auto& item : items) {
        QAction* action = menu->addAction(ConsoleIcon(item.icon), QLatin1String(item.text));
        // The icons are set on every item, and m_menuIcons only decides whether menus display
        // them.
        action->setIconVisibleInMenu(m_menuIcons);
        connect(action, &QAction::triggered, this, [this, command = item.command] { emit CommandTriggered(command); });
    }
    return menu;
}

QMenu* CConsoleActions::CreateLogMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("logContextMenu"));
    const struct
    {
        int command;
        const char* text;
    } items[] = {{kCmdCopyLog, "C&opy contents"}, {kCmdClearLog, "&Delete contents"}, {0, nullptr},
                 {kCmdSaveLog, "&Save contents to file..."}};
    // The row {0, nullptr} stands for a separator and is skipped before its null text could be
    // used.
    for (const auto& item : items) {
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QLatin1String(item.text));
        connect(action, &QAction::triggered, this, [this, command = item.command] { emit CommandTriggered(command); });
    }
    return menu;
}
