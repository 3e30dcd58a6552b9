/*
 * Builds the tray menu when the object is constructed, but the icon only in Create, and turns menu
 * choices and a double click into CommandRequested signals that carry command numbers. When no
 * tray is available, Create returns before any icon exists: the menu is still there, but IsVisible
 * stays false.
 */
#include "console/system_tray.h"

#include "console/command_ids.h"
#include "console/console_icons.h"
#include "console/product.h"

#include <QMenu>
#include <QSystemTrayIcon>

CSystemTray::CSystemTray(QObject* parent) : QObject(parent), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    const struct
    {
        int command;
        const char* text;
        const char* objectName;
    } items[] = {{kCmdTrayAbout, "About...", "trayAboutAction"},
                 {kCmdShowWindow, "&Show Window...", "trayShowWindowAction"},
                 {kCmdTrayExit, "E&xit", "trayExitAction"}};
    for (const auto& item : items) {
        // A separator goes before every item except the first, so the three items are split by two
        // separators.
        if (!m_menu->actions().isEmpty())
            m_menu->addSeparator();
        QAction* action = m_menu->addAction(QLatin1String(item.text));
        action->setObjectName(QLatin1String(item.objectName));
        // The command number is captured by value, so each action emits its own number.
        connect(action, &QAction::triggered, this, [this, command = item.command] {
            emit CommandRequested(command);
        });
    }
}

CSystemTray::~CSystemTray() = default;

bool CSystemTray::Create()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_icon = std::make_unique<QSystemTrayIcon>(ProgramIcon());
    m_icon->setToolTip(QLatin1String(kProductName));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            emit CommandRequested(kCmdShowWindow);
    });
    m_icon->show();
    return true;
}

bool CSystemTray::IsVisible() const
{
    return m_icon && m_icon->isVisible();
}
