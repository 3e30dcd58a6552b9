// Hands a file or a web address to the desktop's opener (xdg-open and its kin), and says so in
// a message box when there is none or it fails: no command of the console that opens something
// ends without a word. Main thread only.
#pragma once

#include <QUrl>

class QWidget;

class CDesktopOpener
{
public:
    // False when the address could not be opened; the message has been shown then.
    static bool Open(QWidget* parent, const QUrl& url);
};
