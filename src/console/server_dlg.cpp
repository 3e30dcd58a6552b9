/*
 * Builds the main window: a menu bar and toolbar, a task pane on the left, and a header bar over a
 * stack of six views on the right. Menus, toolbar, tray, task links and the home and configuration
 * views all send command ids to OnCommand. OnCommand forwards the user account and IP filter
 * ranges to their views and handles the rest itself. Two tables drive the layout: kViewInfos gives
 * each view its title, icon and task group, and kTaskLinks lists every link with its group.
 * ExitProgram stops the engine once and asks the application to quit.
 */
#include "console/server_dlg.h"

#include "console/dialogs/about_dlg.h"
#include "console/autostart_entry.h"
#include "console/command_ids.h"
#include "console/views/config_view.h"
#include "console/console_actions.h"
#include "console/console_icons.h"
#include "console/desktop_opener.h"
#include "console/help_document.h"
#include "console/views/home_view.h"
#include "console/views/ip_filter_view.h"
#include "console/product.h"
#include "console/dialogs/public_ip_dlg.h"
#include "console/prompt.h"
#include "console/views/server_log_list.h"
#include "console/wizard/setup_wizard.h"
#include "console/views/statistics_view.h"
#include "console/views/user_accounts_view.h"
#include "controls/header_bar.h"
#include "controls/task_group.h"
#include "controls/task_pane.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {
// One row per view: the id it is shown by, the header's title and icon, and the name of the task
// group it brings into the pane.
struct SViewInfo
{
    int view;
    const char* title; // the header bar's title; Home hides the header bar
    int icon;
    const char* group; // the view's own task group, or nullptr
};

// Home's empty title and zero icon are never shown, since ShowView hides the header for Home.
const SViewInfo kViewInfos[] = {
    {CServerDlg::kViewHome, "", 0, "See Also"},
    {CServerDlg::kViewServerLog, "Server Log", kIconServerLog, "Server Log Tasks"},
    {CServerDlg::kViewConfiguration, "Configuration", kIconConfiguration, nullptr},
    {CServerDlg::kViewUserAccounts, "User Accounts", kIconUserAccounts, "User Account Tasks"},
    {CServerDlg::kViewIpFilter, "IP Filter", kIconIpFilter, "IP Address Filter Tasks"},
    {CServerDlg::kViewStatistics, "Statistics", kIconStatistics, nullptr},
};

struct STaskLinkInfo
{
    const char* group;
    int command;
    int icon;
    const char* text;
};

const char kGeneralGroup[] = "General";

// A link's group name must match its group's string exactly, because qstrcmp picks the links. The
// General links are added once at start; the others are added each time their view is shown.
const STaskLinkInfo kTaskLinks[] = {
    {kGeneralGroup, kCmdShowServerLog, kIconServerLog, "Show Server Log"},
    {kGeneralGroup, kCmdShowConfiguration, kIconConfiguration, "Show Configuration"},
    {kGeneralGroup, kCmdShowUserAccounts, kIconUserAccounts, "Show User Accounts"},
    {kGeneralGroup, kCmdShowIpFilter, kIconIpFilter, "Show IP Address Filter"},
    {kGeneralGroup, kCmdShowStatistics, kIconStatistics, "Show Statistics"},
    {"See Also", kCmdOnlineSupport, kIconOnlineSupport, "Online Support"},
    {"See Also", kCmdIntroduction, kIconIntroduction, "Mail Server Introduction"},
    {"Server Log Tasks", kCmdCopyLog, kIconCopyLog, "Copy contents to clipboard"},
    {"Server Log Tasks", kCmdSaveLog, kIconSaveLog, "Save contents to file"},
    {"Server Log Tasks", kCmdClearLog, kIconClearLog, "Clear contents"},
    {"User Account Tasks", kCmdAddUserAccount, kIconAddUser, "Add User Account"},
    {"User Account Tasks", kCmdEditUserAccount, kIconEditUser, "Edit User Account"},
    {"User Account Tasks", kCmdDeleteUserAccount, kIconDeleteUser, "Delete User Account"},
    {"IP Address Filter Tasks", kCmdAddIpAddress, kIconAddAddress, "Add IP Address"},
    {"IP Address Filter Tasks", kCmdEditIpAddress, kIconEditAddress, "Edit IP Address"},
    {"IP Address Filter Tasks", kCmdDeleteIpAddress, kIconDeleteAddress, "Delete IP Address"},
};

// A linear search over the six rows; nullptr for an id not in the table, which makes ShowView
// ignore it.
const SViewInfo* FindView(int view)
{
    for (const SViewInfo& info : kViewInfos) {
        if (info.view == view)
            return &info;
    }
    return nullptr;
}

const char kNoLogFile[] = "No log file: the log level is None.";
} // namespace

CServerDlg::CServerDlg(CSettingsStore& store, QWidget* parent)
    : QMainWindow(parent), m_store(store), m_engine(std::make_unique<CServerEngine>(store))
{
    setObjectName(QStringLiteral("serverDlg"));
    setWindowIcon(ProgramIcon());
    // Flat drawing is the default. Menu icons need flat drawing and also a second setting that has
    // not turned them off.
    m_flat = !store.GetProfileBool(Keys::kSettings, Keys::kDisableXpLook, false);
    m_menuIcons = m_flat && !store.GetProfileBool(Keys::kSettings, Keys::kDisableXpMenu, false);

    CreateBars();
    CreateViews();
    // The General group is always there; the views add their own groups below it.
    CTaskGroup* general = m_taskPane->AddGroup(QLatin1String(kGeneralGroup));
    // Only the General rows are taken here; rows of the other groups wait until BuildTaskPane adds
    // their group.
    for (const STaskLinkInfo& link : kTaskLinks) {
        if (qstrcmp(link.group, kGeneralGroup) == 0)
            general->AddLink(link.command, ConsoleIcon(link.icon), QLatin1String(link.text));
    }

    connect(m_engine.get(), &CServerEngine::LogRow, this,
            [this](const QString& time, quint64 threadId, const QString& message) {
                // The entry cap is read from the engine's config as each row arrives, so a changed
                // limit applies from the next row on.
                m_log->AddRow(time, QString::number(threadId), message, m_engine->Config().maxLogEntries);
            });
    connect(m_engine.get(), &CServerEngine::RunningChanged, this, &CServerDlg::UpdateRunningState);
    // Queued: a message box must not open while the engine is in the middle of a start (its
    // nested event loop would accept connections on a listener about to be closed).
    connect(m_engine.get(), &CServerEngine::StartFailed, this, &CServerDlg::ShowStartFailure,
            Qt::QueuedConnection);
    connect(m_engine.get(), &CServerEngine::OperatorAlert, this,
            [this](const QString& text, const QString& caption) {
                CPrompt::Message(this, QMessageBox::Critical, caption, text);
            }, Qt::QueuedConnection);
    // Sets the disabled Stop controls and the offline text before the engine starts, so the
    // controls are right from the first showing.
    UpdateRunningState(false);

    m_engine->Initialize();
    // The start is posted to the event loop instead of run here, so it happens only after the
    // window is fully built. Its failures then arrive through the queued StartFailed.
    if (m_engine->Config().autoStart)
        QTimer::singleShot(0, this, [this] { OnCommand(kCmdToolbarStart); });

    ShowView(kViewHome);
    setWindowTitle(QLatin1String(kWindowTitle));
    // The window never gets smaller than it is made.
    resize(QSize(900, 620).expandedTo(minimumSizeHint()));
    // The size after resize becomes the minimum: 900 by 620, or more where the layout's minimum
    // hint is larger.
    setMinimumSize(size());
}

CServerDlg::~CServerDlg()
{
    // Closing the window takes the focus from a field being edited; its page would then store
    // the text through the engine, which the members' destruction is about to take away.
    m_configView->Detach();
}

void CServerDlg::CreateBars()
{
    m_actions = new CConsoleActions(this, m_menuIcons);
    connect(m_actions, &CConsoleActions::CommandTriggered, this, &CServerDlg::OnCommand);
    // The menu bar is drawn inside the window, not handed to a desktop-wide menu bar.
    menuBar()->setNativeMenuBar(false);
    m_actions->FillMenuBar(menuBar());
    // The check mark starts from CAutostartEntry::IsEnabled, not from the settings store.
    m_actions->Action(kCmdStartWithDesktop)->setChecked(CAutostartEntry::IsEnabled());

    m_toolbar = addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    // The toolbar is fixed in place: it cannot be moved, torn off or switched off through its
    // toggle action.
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setIconSize(QSize(24, 24));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_actions->FillToolBar(m_toolbar);

    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setContentsMargins(4, 0, 0, 0);
    // Stretch 1 gives the status text all the width that the fixed second pane leaves.
    statusBar()->addWidget(m_statusText, 1);
    // The second pane is empty; its width is that of the text "Time". A screen reader names a
    // pane by what it shows, so it has no name of its own.
    auto* second = new QLabel(this);
    second->setObjectName(QStringLiteral("statusTime"));
    second->setFixedWidth(second->fontMetrics().horizontalAdvance(QStringLiteral("Time")) + 12);
    statusBar()->addPermanentWidget(second);
}

void CServerDlg::CreateViews()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_taskPane = new CTaskPane(central);
    m_taskPane->SetFlat(m_flat);
    QStringList linkTexts;
    for (const STaskLinkInfo& link : kTaskLinks)
        linkTexts.append(QLatin1String(link.text));
    // The pane is made wide enough for the longest link of every group, so its width stays the
    // same as view groups come and go.
    m_taskPane->setFixedWidth(std::max(m_taskPane->sizeHint().width(), m_taskPane->WidthForLinks(linkTexts)));
    connect(m_taskPane, &CTaskPane::CommandActivated, this, &CServerDlg::OnCommand);
    row->addWidget(m_taskPane);

    auto* right = new QWidget(central);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new CHeaderBar(right);
    m_header->SetFlat(m_flat);
    connect(m_header, &CHeaderBar::TitleClicked, this, &CServerDlg::OpenViewMenu);
    column->addWidget(m_header);

    // Every view takes the Server Log's rectangle: the stack gives all of its pages the same
    // geometry. Home has the header bar's place as well, since the bar is hidden with it.
    m_stack = new QStackedWidget(right);
    m_stack->setObjectName(QStringLiteral("viewStack"));
    // Each view is parented to the stack; View() finds them by id, not by their index in the
    // stack.
    m_homeView = new CHomeView(m_stack);
    m_homeView->SetFlat(m_flat);
    connect(m_homeView, &CHomeView::CommandRequested, this, &CServerDlg::OnCommand);
    m_log = new CServerLogList(m_stack);
    // The console's messages name entries as its lists show them; its pages give the captions
    // of their fields.
    m_engine->Settings().SetEntriesAsListed(true);
    m_configView = new CConfigView(m_engine->Settings(), m_engine.get(), m_stack);
    connect(m_configView, &CConfigView::CommandRequested, this, &CServerDlg::OnCommand);
    m_userAccountsView = new CUserAccountsView(m_engine->Settings(), m_stack);
    m_ipFilterView = new CIpFilterView(m_engine->Settings(), m_stack);
    m_statisticsView = new CStatisticsView(*m_engine, m_stack);
    for (QWidget* view : {static_cast<QWidget*>(m_homeView), static_cast<QWidget*>(m_log),
                          static_cast<QWidget*>(m_configView), static_cast<QWidget*>(m_userAccountsView),
                          static_cast<QWidget*>(m_ipFilterView), static_cast<QWidget*>(m_statisticsView)})
        m_stack->addWidget(view);
    column->addWidget(m_stack, 1);
    row->addWidget(right, 1);
    setCentralWidget(central);

    // The view and log menus belong to the window; OpenViewMenu and contextMenuEvent pop them up.
    m_viewMenu = m_actions->CreateViewMenu(this);
    m_logMenu = m_actions->CreateLogMenu(this);
}

// Maps a view id to its widget, or nullptr for an unknown id. ShowView checks FindView first, so
// it never passes an unknown id.
QWidget* CServerDlg::View(int view) const
{
    switch (view) {
    case kViewHome:
        return m_homeView;
    case kViewServerLog:
        return m_log;
    case kViewConfiguration:
        return m_configView;
    case kViewUserAccounts:
        return m_userAccountsView;
    case kViewIpFilter:
        return m_ipFilterView;
    case kViewStatistics:
        return m_statisticsView;
    default:
        return nullptr;
    }
}

QAction* CServerDlg::Action(int command) const
{
    return m_actions->Action(command);
}

QAction* CServerDlg::ToolbarAction(int command) const
{
    return m_actions->ToolbarAction(command);
}

void CServerDlg::OnCommand(int command)
{
    // The view task links act on their views' own lists.
    if (command >= kCmdAddUserAccount && command <= kCmdDeleteUserAccount) {
        m_userAccountsView->OnCommand(command);
        return;
    }
    // As with the user account links, every id from Add to Delete IP Address goes to the filter
    // view, which tells them apart.
    if (command >= kCmdAddIpAddress && command <= kCmdDeleteIpAddress) {
        m_ipFilterView->OnCommand(command);
        return;
    }
    // Menu, toolbar and tray ids for the same act share a case; ids not listed here are ignored.
    switch (command) {
    case kCmdStartServer:
    case kCmdToolbarStart:
        m_engine->Start();
        break;
    case kCmdStopServer:
    case kCmdToolbarStop:
        m_engine->Stop();
        break;
    case kCmdExit:
    case kCmdTrayExit:
        ExitProgram();
        break;
    case kCmdShowHome:
        ShowView(kViewHome);
        break;
    case kCmdShowServerLog:
        ShowView(kViewServerLog);
        break;
    case kCmdShowConfiguration:
        ShowView(kViewConfiguration);
        break;
    case kCmdShowUserAccounts:
        ShowView(kViewUserAccounts);
        break;
    case kCmdShowIpFilter:
        ShowView(kViewIpFilter);
        break;
    case kCmdShowStatistics:
        ShowView(kViewStatistics);
        break;
    case kCmdCopyLog:
        CopyLog();
        break;
    case kCmdClearLog:
        m_log->clear();
        break;
    case kCmdSaveLog:
        SaveLog();
        break;
    case kCmdViewLogFile:
        ViewLogFile();
        break;
    case kCmdClearLogFile:
        ClearLogFile();
        break;
    case kCmdHelpTopics:
    case kCmdIntroduction:
        CHelpDocument::Open(this);
        break;
    case kCmdOnlineSupport:
        CHelpDocument::Open(this, QStringLiteral("support"));
        break;
    case kCmdAbout:
    case kCmdTrayAbout:
        RunAboutBox();
        break;
    case kCmdShowWindow:
        ShowWindow();
        break;
    case kCmdStartWithDesktop:
        ToggleStartWithDesktop();
        break;
    case kCmdSetupWizard:
        RunSetupWizard(this, *m_engine, *m_configView->DomainsPage());
        break;
    case kCmdWhatIsMyIp: {
        // With the window hidden, as after a tray command, the dialog has no parent and stands
        // alone; CPrompt::Exec lets a hook answer it.
        CPublicIpDlg dialog(m_engine->Settings(), isVisible() ? this : nullptr);
        CPrompt::Exec(dialog);
        break;
    }
    default:
        break;
    }
}

void CServerDlg::ShowView(int view)
{
    const SViewInfo* info = FindView(view);
    // Asking for the current view again does nothing, so repeated clicks do not rebuild the task
    // pane.
    if (!info || view == m_currentView)
        return;
    m_currentView = view;
    m_stack->setCurrentWidget(View(view));
    if (view == kViewHome) {
        m_header->hide();
    } else {
        m_header->SetTitle(QLatin1String(info->title), ConsoleIcon(info->icon));
        m_header->show();
    }
    BuildTaskPane(view);
}

void CServerDlg::BuildTaskPane(int view)
{
    // All three view groups are dropped, whatever view was current; See Also stays only while Home
    // is shown.
    for (const char* group : {"Server Log Tasks", "IP Address Filter Tasks", "User Account Tasks"})
        m_taskPane->RemoveGroup(QLatin1String(group));
    if (view != kViewHome)
        m_taskPane->RemoveGroup(QStringLiteral("See Also"));
    const SViewInfo* info = FindView(view);
    // Configuration and Statistics have no group, so only General is left in the pane for them.
    if (!info || !info->group)
        return;
    CTaskGroup* group = m_taskPane->AddGroup(QLatin1String(info->group));
    for (const STaskLinkInfo& link : kTaskLinks) {
        if (qstrcmp(link.group, info->group) == 0)
            group->AddLink(link.command, ConsoleIcon(link.icon), QLatin1String(link.text));
    }
}

void CServerDlg::OpenViewMenu()
{
    // The menu opens just below the header bar's left edge, in screen coordinates.
    m_viewMenu->popup(m_header->mapToGlobal(QPoint(0, m_header->height())));
}

void CServerDlg::UpdateRunningState(bool running)
{
    // Start and Stop are always set opposite, in both the menu and the toolbar, so one of each
    // pair can be used at a time.
    m_actions->Action(kCmdStartServer)->setEnabled(!running);
    m_actions->Action(kCmdStopServer)->setEnabled(running);
    m_actions->ToolbarAction(kCmdToolbarStart)->setEnabled(!running);
    m_actions->ToolbarAction(kCmdToolbarStop)->setEnabled(running);
    m_statusText->setText(running ? QStringLiteral("Mail Server is online")
                                  : QStringLiteral("Mail Server is offline"));
}

void CServerDlg::ShowStartFailure(const QString& failureLine, const QString& cause)
{
    // The failure line and its cause share one box, on two lines.
    CPrompt::Message(this, QMessageBox::Critical, QLatin1String(kProductName),
                     failureLine + QLatin1Char('\n') + cause);
}

void CServerDlg::CopyLog()
{
    // ContentsText returns bytes; they are read as UTF-8 for the clipboard, while SaveLog writes
    // the same bytes unchanged.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(m_log->ContentsText()));
}

void CServerDlg::SaveLog()
{
    // The chooser proposes trace.txt in the home folder; an empty answer is a cancel, and nothing
    // is written.
    const QString path = CPrompt::SaveFileName(this, QStringLiteral("Select Output File"),
                                               QDir::home().filePath(QStringLiteral("trace.txt")),
                                               QStringLiteral("Text Files (*.txt);;All Files (*)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    // Truncate empties an existing file, so a shorter log leaves no old tail behind it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        CPrompt::Message(this, QMessageBox::Warning, QLatin1String(kProductName),
                         QStringLiteral("Unable to open file!"));
        return;
    }
    const QByteArray text = m_log->ContentsText();
    // A full disk shows only when the buffered text is written out.
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    // close() can also fail while writing the rest out, so the device's error is checked after it
    // as well.
    if (!written || file.error() != QFileDevice::NoError) {
        CPrompt::Message(this, QMessageBox::Warning, QLatin1String(kProductName),
                         QStringLiteral("Unable to write file!\n%1").arg(file.errorString()));
    }
}

bool CServerDlg::CheckLogFile()
{
    // With "LogLevel" 0 at start no log file was opened, so there is no path to act on.
    if (!m_engine->LogFile().Path().isEmpty())
        return true;
    CPrompt::Message(this, QMessageBox::Information, QLatin1String(kProductName), QLatin1String(kNoLogFile));
    return false;
}

void CServerDlg::ViewLogFile()
{
    if (!CheckLogFile())
        return;
    // The log file opens in whatever program the desktop uses for its type.
    CDesktopOpener::Open(this, QUrl::fromLocalFile(m_engine->LogFile().Path()));
}

void CServerDlg::ClearLogFile()
{
    if (CheckLogFile())
        m_engine->LogFile().Clear();
}

void CServerDlg::RunAboutBox()
{
    // From the tray the window may be hidden; the box then stands on its own.
    CAboutDlg about(isVisible() ? this : nullptr);
    about.exec();
}

void CServerDlg::ToggleStartWithDesktop()
{
    QAction* action = m_actions->Action(kCmdStartWithDesktop);
    // The new state is the opposite of what IsEnabled reports now, not of the check mark.
    const bool enable = !CAutostartEntry::IsEnabled();
    bool done = false;
    if (enable) {
        // The entry starts this program, hidden, on the same settings.
        QStringList arguments{QStringLiteral("-minimized")};
        if (m_store.IsIniMode())
            arguments.append(QStringLiteral("-c:") + QFileInfo(m_store.IniPath()).absoluteFilePath());
        done = CAutostartEntry::Enable(QCoreApplication::applicationFilePath(), arguments);
    } else {
        done = CAutostartEntry::Disable();
    }
    // The check mark is read back after the attempt, so it matches the entry even when the change
    // failed.
    action->setChecked(CAutostartEntry::IsEnabled());
    if (!done)
        CPrompt::Message(this, QMessageBox::Warning, QLatin1String(kProductName),
                         QStringLiteral("Cannot change the autostart entry '%1'.").arg(CAutostartEntry::Path()));
}

void CServerDlg::ShowWindow()
{
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CServerDlg::ExitProgram()
{
    // The guard makes the shutdown run once, however many ways out are taken; ExitRequested is
    // still emitted on every call so the caller can quit.
    if (!m_ended) {
        m_ended = true;
        // Closing the program loses no change, not even a field still being edited.
        m_configView->FinishEditing();
        // The shutdown comes after FinishEditing, so the last edited field is stored through an
        // engine that still exists.
        m_engine->Shutdown();
        hide();
    }
    emit ExitRequested();
}

void CServerDlg::closeEvent(QCloseEvent* event)
{
    ExitProgram();
    event->accept();
}

void CServerDlg::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Only state changes matter, and only while a tray icon can bring the window back and the
    // program is not ending.
    if (event->type() != QEvent::WindowStateChange || !m_trayAvailable || m_ended)
        return;
    if (isMinimized()) {
        // Hidden instead of minimised: the tray icon brings it back, in its size and place.
        QTimer::singleShot(0, this, [this] {
            // The state is checked again when the timer fires; if the window was restored in
            // between, it stays shown.
            if (!isMinimized())
                return;
            hide();
            // The minimised bit is cleared after hiding, so the next show brings the window back
            // unminimised.
            setWindowState(windowState() & ~Qt::WindowMinimized);
        });
    }
}

void CServerDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // Only the Server Log has a context menu; a right click elsewhere opens nothing.
    if (m_currentView == kViewServerLog)
        m_logMenu->popup(event->globalPos());
    // The event is accepted in every view, so it does not travel on to a parent.
    event->accept();
}
