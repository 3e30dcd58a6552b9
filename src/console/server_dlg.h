// The console's main window. It owns the running server (the engine) and is its face: the main
// menu, the toolbar, the status bar, the task pane, the header bar and the six views that share
// the right-hand area (Home, Server Log, Configuration, User Accounts, IP Filter, Statistics).
// Every command, from whatever control, goes through OnCommand. Main thread only.
#pragma once

#include <QMainWindow>
#include <memory>

class CConfigView;
class CConsoleActions;
class CHeaderBar;
class CHomeView;
class CIpFilterView;
class CServerEngine;
class CServerLogList;
class CSettingsStore;
class CStatisticsView;
class CTaskPane;
class CUserAccountsView;
class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolBar;

class CServerDlg : public QMainWindow
{
    Q_OBJECT
public:
    // The views by their numbers. ShowView takes -1 (Home) to 4 (Statistics).
    enum EView : int {
        kViewNone = -2,
        kViewHome = -1,
        kViewServerLog = 0,
        kViewConfiguration = 1,
        kViewUserAccounts = 2,
        kViewIpFilter = 3,
        kViewStatistics = 4,
    };

    // Reads the settings, opens the log file and, with "AutoStart", starts the server as soon
    // as the event loop runs. The window starts on the Home view.
    explicit CServerDlg(CSettingsStore& store, QWidget* parent = nullptr);
    ~CServerDlg() override;

    // The one routing function: the view task links (109 to 111, 2000 to 2002) are passed on
    // to their views unchanged; every other command is handled here.
    void OnCommand(int command);
    // Shows a view; a number outside -1 to 4, or the view already shown, changes nothing.
    void ShowView(int view);
    int CurrentView() const { return m_currentView; }
    QWidget* View(int view) const;

    // The one way out of the program, whichever way the user took (close box, Exit, the tray's
    // Exit, a stop signal, the end of the desktop session): Stop, end and join the sessions
    // and the relay, log their last lines, write the stop line last and close the log file,
    // then ask for the program's end (ExitRequested). Later calls only ask again.
    void ExitProgram();
    // With a tray icon, minimising hides the window; without one it is an ordinary minimise,
    // so that the window stays reachable.
    void SetTrayAvailable(bool available) { m_trayAvailable = available; }
    // Shows the window in its size and place and brings it to the front.
    void ShowWindow();

    CServerEngine& Engine() { return *m_engine; }
    QAction* Action(int command) const;
    QAction* ToolbarAction(int command) const;
    CServerLogList* ServerLog() const { return m_log; }
    CTaskPane* TaskPane() const { return m_taskPane; }
    CHeaderBar* HeaderBar() const { return m_header; }
    CHomeView* HomeView() const { return m_homeView; }
    CConfigView* ConfigView() const { return m_configView; }
    CUserAccountsView* UserAccountsView() const { return m_userAccountsView; }
    CIpFilterView* IpFilterView() const { return m_ipFilterView; }
    CStatisticsView* StatisticsView() const { return m_statisticsView; }

signals:
    void ExitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void CreateBars();
    void CreateViews();
    void BuildTaskPane(int view);
    void UpdateRunningState(bool running);
    void OpenViewMenu();
    void CopyLog();
    void SaveLog();
    bool CheckLogFile();
    void ViewLogFile();
    void ClearLogFile();
    void RunAboutBox();
    void ToggleStartWithDesktop();
    void ShowStartFailure(const QString& failureLine, const QString& cause);

    CSettingsStore& m_store;
    std::unique_ptr<CServerEngine> m_engine;
    bool m_flat = true;
    bool m_menuIcons = true;
    bool m_trayAvailable = false;
    bool m_ended = false;
    int m_currentView = kViewNone;

    CConsoleActions* m_actions = nullptr;
    QToolBar* m_toolbar = nullptr;
    QLabel* m_statusText = nullptr;
    CTaskPane* m_taskPane = nullptr;
    CHeaderBar* m_header = nullptr;
    QStackedWidget* m_stack = nullptr;
    CServerLogList* m_log = nullptr;
    CHomeView* m_homeView = nullptr;
    CConfigView* m_configView = nullptr;
    CUserAccountsView* m_userAccountsView = nullptr;
    CIpFilterView* m_ipFilterView = nullptr;
    CStatisticsView* m_statisticsView = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_logMenu = nullptr;
};
