// larkspan: the console, which owns a running server.
#include "console/product.h"
#include "console/server_app.h"

#include <QApplication>
#include <csignal>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brannock"));
    QApplication::setApplicationName(QStringLiteral("larkspan"));
    QApplication::setApplicationVersion(QLatin1String(kProductVersion));
    // The desktop matches the window to larkspan.desktop, for its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("larkspan"));
    ::signal(SIGPIPE, SIG_IGN);

    CServerApp console(app.arguments().mid(1));
    if (!console.Init())
        return 1;
    return console.Run();
}
