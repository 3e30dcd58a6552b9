// The console program: the settings store chosen by the command line, the lock that keeps a
// second server off the same settings, the look, the main window, the tray icon, and the ways
// out that do not pass through the window (stop signals, the end of the desktop session).
// Main thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class CServerDlg;
class CServerLock;
class CSettingsStore;
class CSignalWatcher;
class CSystemTray;

class CServerApp : public QObject
{
    Q_OBJECT
public:
    // `arguments`: the command line without the program's name. "-c:FILE" chooses an INI file
    // for the settings, "-minimized" starts with the window hidden in the tray.
    explicit CServerApp(const QStringList& arguments, QObject* parent = nullptr);
    ~CServerApp() override;

    // Takes the settings' lock and builds the console. False when another server runs on the
    // same settings: the user has been told, and the program ends.
    bool Init();
    // Shows the window (or, for a hidden start, only the tray icon) and runs until a way out
    // is taken. The result is the program's exit status.
    int Run();
    // The first showing: the window, or for a hidden start nothing but the tray icon; without
    // a tray a hidden start is a minimised one, so the window stays reachable.
    void ShowAtStart();

    // The desktop session ends: the server goes down as it does on Exit.
    void EndSession();

    CServerDlg* MainWindow() const { return m_window.get(); }
    CSystemTray* Tray() const { return m_tray.get(); }
    bool StartsMinimized() const { return m_startMinimized; }

private:
    QStringList m_arguments;
    bool m_startMinimized = false;
    bool m_inEventLoop = false;
    std::unique_ptr<CSettingsStore> m_store;
    std::unique_ptr<CServerLock> m_lock;
    std::unique_ptr<CSystemTray> m_tray;
    std::unique_ptr<CServerDlg> m_window;
    std::unique_ptr<CSignalWatcher> m_signals;
};
