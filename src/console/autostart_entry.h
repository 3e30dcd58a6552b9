// The desktop entry that starts the console hidden when the user logs in. It lives in the
// user's own autostart folder (~/.config/autostart/larkspan.desktop) and exists only while the
// user has asked for it; nothing is written system-wide.
#pragma once

#include <QString>
#include <QStringList>

class CAutostartEntry
{
public:
    static QString Path();
    static bool IsEnabled();
    // Writes the entry that runs `program` with `arguments`. False when it cannot be written.
    static bool Enable(const QString& program, const QStringList& arguments);
    // False when an existing entry cannot be removed.
    static bool Disable();

    // The entry's text. Exec quotes every argument by the desktop entry rules.
    static QByteArray Content(const QString& program, const QStringList& arguments);
};
