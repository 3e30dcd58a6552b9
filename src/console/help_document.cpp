#include "console/help_document.h"

#include <QCoreApplication>
#include <QDesktopServices>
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

bool CHelpDocument::Open(const QString& anchor)
{
    const QUrl url = Url(anchor);
    return url.isValid() && QDesktopServices::openUrl(url);
}
