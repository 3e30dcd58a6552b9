// The console's icon in the desktop's notification area: tip "Larkspan Mail Server", a double
// click shows the main window, and its menu offers "About...", "&Show Window..." and "E&xit".
// The icon never changes while the program runs. Chosen items go to the main window as
// commands. Main thread only.
#pragma once

#include <QObject>
#include <memory>

class QMenu;
class QSystemTrayIcon;

class CSystemTray : public QObject
{
    Q_OBJECT
public:
    explicit CSystemTray(QObject* parent = nullptr);
    ~CSystemTray() override;

    // Shows the icon. False when the desktop has no notification area: the program then runs
    // without one, and minimising must not hide the window.
    bool Create();
    bool IsVisible() const;
    QMenu* Menu() const { return m_menu.get(); }

signals:
    void CommandRequested(int command);

private:
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
