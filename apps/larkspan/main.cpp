// larkspan: the console, which owns a running server.
#include "console/main_window.h"
#include "core/command_line.h"
#include "core/settings_store.h"

#include <QApplication>
#include <csignal>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brannock"));
    QApplication::setApplicationName(QStringLiteral("larkspan"));
    ::signal(SIGPIPE, SIG_IGN);

    CSettingsStore store(ParseIniSwitch(app.arguments().mid(1)));
    CMainWindow window(store);
    window.show();
    return app.exec();
}
