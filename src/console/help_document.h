// The console's help: one HTML document installed under share/larkspan/help/, found beside the
// program's folder (which also holds in the build tree) or in the system's data folders, and
// opened in the desktop's browser at one of its sections.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

class CHelpDocument
{
public:
    // The document's path, or empty when it is not installed.
    static QString Path();
    // The document at the section `anchor` ("ports", "relay", ...; empty for its top), or an
    // empty URL when it is not installed.
    static QUrl Url(const QString& anchor = QString());
    // Opens it with the desktop's handler. False when it is missing or could not be opened,
    // which a message box has told the user (over `parent`).
    static bool Open(QWidget* parent, const QString& anchor = QString());
};
