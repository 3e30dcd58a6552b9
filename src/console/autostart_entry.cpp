#include "console/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// A quoted Exec argument. Inside the double quotes a backslash goes before the double quote,
// the backtick, the dollar sign and the backslash; then, as in every string value of a desktop
// entry, each backslash is doubled (readers undo that first). A percent sign is doubled, since
// the launcher reads % as a field code.
QString QuoteArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

QString CAutostartEntry::Path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/larkspan.desktop");
}

bool CAutostartEntry::IsEnabled()
{
    return QFileInfo::exists(Path());
}

QByteArray CAutostartEntry::Content(const QString& program, const QStringList& arguments)
{
    QStringList exec{QuoteArgument(program)};
    for (const QString& argument : arguments)
        exec.append(QuoteArgument(argument));
    // A desktop entry's values are UTF-8, one line each.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Larkspan Mail Server\n"
                                  "Comment=Starts the mail server with the desktop, in the tray\n"
                                  "Icon=larkspan\n"
                                  "Exec=%1\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(exec.join(QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return text.toUtf8();
}

bool CAutostartEntry::Enable(const QString& program, const QStringList& arguments)
{
    const QString path = Path();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(Content(program, arguments));
    return file.commit();
}

bool CAutostartEntry::Disable()
{
    return !QFileInfo::exists(Path()) || QFile::remove(Path());
}
