/*
 * Looks for the help document first beside the program's folder, then in the system's generic data
 * folders. Path feeds Url, which turns the found path into a file URL with an optional section
 * fragment. Open hands that URL to the desktop opener, or shows a warning box when nothing was
 * found.
 */
#include "console/help_document.h"

#include "console/desktop_opener.h"
#include "console/product.h"
#include "console/prompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const char kRelativePath[] = "larkspan/help/index.html";
}

QString CHelpDocument::Path()
{
    // bin/larkspan beside share/larkspan/: an installed prefix, and the build tree alike.
    const QString beside = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("../share/") + QLatin1String(kRelativePath));
    if (QFileInfo::exists(beside))
        return QDir::cleanPath(beside);
    // QStandardPaths::locate returns an empty string when no data folder holds the file, and Url
    // reads that as not installed.
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QLatin1String(kRelativePath));
}

QUrl CHelpDocument::Url(const QString& anchor)
{
    const QString path = Path();
    if (path.isEmpty())
        return {};
    QUrl url = QUrl::fromLocalFile(path);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

bool CHelpDocument::Open(QWidget* parent, const QString& anchor)
{
    const QUrl url = Url(anchor);
    // The empty QUrl that Url returns for a missing document is invalid, so this branch catches
    // exactly that case.
    if (!url.isValid()) {
        CPrompt::Message(parent, QMessageBox::Warning, QLatin1String(kProductName),
                         QStringLiteral("The help document is not installed: share/%1 was not found.")
                             .arg(QLatin1String(kRelativePath)));
        return false;
    }
    return CDesktopOpener::Open(parent, url);
}
