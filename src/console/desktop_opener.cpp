/*
 * Opens a URL with the desktop's handler, shows a warning box when that fails, and returns whether
 * it opened.
 */
#include "console/desktop_opener.h"

#include "console/prompt.h"

#include <QDesktopServices>

bool CDesktopOpener::Open(QWidget* parent, const QUrl& url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    CPrompt::Message(parent, QMessageBox::Warning, QStringLiteral("ShellExecute Error"),
                     QStringLiteral("Problem with executing of xdg-open"));
    return false;
}
