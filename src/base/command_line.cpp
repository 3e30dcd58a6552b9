#include "base/command_line.h"

QString ParseIniSwitch(const QStringList& arguments)
{
    QString iniPath;
    for (const QString& argument : arguments) {
        // A switch is a parameter led by "/" or "-"; everything else is a plain parameter.
        if (argument.size() < 2
            || (argument[0] != QLatin1Char('/') && argument[0] != QLatin1Char('-')))
            continue;
        if (argument[1] != QLatin1Char('c') && argument[1] != QLatin1Char('C'))
            continue;
        QString rest = argument.mid(2);
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            rest = rest.mid(colon + 1);
            rest.remove(QLatin1Char('"'));
        }
        iniPath = rest;
    }
    return iniPath;
}
