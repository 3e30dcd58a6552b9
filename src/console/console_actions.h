// The console's actions, one per command of the main menu, the toolbar, the header bar's view
// menu and the Server Log's context menu, built from one table with their texts, keys and
// images. Triggering any of them sends its command number. Main thread only.
#pragma once

#include <QHash>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

class CConsoleActions : public QObject
{
    Q_OBJECT
public:
    // `window` owns the actions, so their keys work wherever the focus is in it. Without
    // `menuIcons` the menus show texts only; the toolbar keeps its images.
    CConsoleActions(QWidget* window, bool menuIcons);

    // The main menu's action for a command, or nullptr.
    QAction* Action(int command) const;
    // The toolbar's action for 1010, 1012, 32788 or 1014, or nullptr.
    QAction* ToolbarAction(int command) const;

    // Menu 131: Server, View, Help.
    void FillMenuBar(QMenuBar* bar);
    // Start, Stop, Home, About with their labels under their images.
    void FillToolBar(QToolBar* toolbar);
    // Menu 152: the views that have a header title.
    QMenu* CreateViewMenu(QWidget* parent);
    // Menu 137: copy, delete and save the Server Log.
    QMenu* CreateLogMenu(QWidget* parent);

signals:
    void CommandTriggered(int command);

private:
    QAction* Make(int command, const QString& text, const QString& objectName, int icon);
    QMenu* AddMenu(QMenuBar* bar, const QString& title, const QString& objectName,
                   const QList<int>& commands);

    QWidget* m_window;
    bool m_menuIcons;
    QHash<int, QAction*> m_actions;
    QHash<int, QAction*> m_toolbarActions;
};
