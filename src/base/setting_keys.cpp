/*
 * Builds the defaults that depend on the running machine: the mail folder and the host name.
 */
#include "base/setting_keys.h"

#include <QDir>
#include <QSysInfo>
#include <unistd.h>

namespace Defaults {

QString MailFolder()
{
    return QDir::homePath() + QStringLiteral("/Mailboxes/");
}

QString HostName()
{
    const QString name = QSysInfo::machineHostName();
    if (!name.isEmpty())
        return name;
    // The buffer is zeroed and read with one byte spare, so the name stays terminated even when
    // cut short.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) == 0)
        return QString::fromLocal8Bit(buffer);
    return QString();
}

} // namespace Defaults
