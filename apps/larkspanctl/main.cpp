// larkspanctl: administers a Larkspan server from a shell. It edits the same settings store as
// the console and the daemon (the user's profile, or the INI file named by -c:FILE) through the
// engine's settings interface, so the same rules hold everywhere, and asks a running larkspand
// to read its settings again.
//
// Exit status: 0 done; 1 a change refused (nothing stored) or a failure; 2 a usage error;
// 3 reload or status found no server running.
#include "ctl_commands.h"

#include "base/command_line.h"
#include "base/settings_store.h"
#include "settings/settings_service.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace {

void PrintOverview()
{
    PrintLine(QStringLiteral("usage: larkspanctl [-c:FILE] [--json] COMMAND [ARGUMENTS]\n\n"
                             "Administers the Larkspan mail server's settings, lists and accounts "
                             "in the user's\nprofile, or in the INI file FILE. Changes take effect "
                             "when the server reads its\nsettings again (larkspanctl reload) or "
                             "starts.\n\nCommands:"));
    for (const SCtlCommand& command : CtlCommands())
        PrintLine(QStringLiteral("  %1%2").arg(QString::fromLatin1(command.name).leftJustified(10),
                                               QLatin1String(command.summary)));
    PrintLine(QStringLiteral("\n--json prints lists, settings and status as JSON.\n"
                             "\"larkspanctl COMMAND --help\" describes a command."));
}

void PrintCommandHelp(const SCtlCommand& command)
{
    for (const QString& line : QString::fromLatin1(command.usage).split(u'\n'))
        PrintLine(QStringLiteral("usage: larkspanctl [-c:FILE] [--json] ") + line);
    PrintLine(QStringLiteral("\n%1: %2.\n\n%3").arg(QLatin1String(command.name),
                                                    QLatin1String(command.summary),
                                                    QLatin1String(command.details)));
}

// The c switch in the forms the other programs take: "-c:FILE", "/c:FILE", either case.
bool IsIniSwitch(const QString& argument, bool beforeCommand)
{
    if (argument.size() < 2 || (argument[1] != u'c' && argument[1] != u'C'))
        return false;
    // After the command a word may be a path ("/custom/..."): there only "-c:" is the switch.
    if (!beforeCommand)
        return argument[0] == u'-' && argument.size() > 2 && argument[2] == u':';
    return argument[0] == u'-' || argument[0] == u'/';
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brannock"));
    QCoreApplication::setApplicationName(QStringLiteral("larkspan"));

    QStringList iniSwitches;
    QStringList arguments;
    QString commandName;
    bool json = false;
    bool help = false;
    for (const QString& argument : app.arguments().mid(1)) {
        const bool beforeCommand = commandName.isEmpty();
        if (argument == u"--json") {
            json = true;
        } else if (argument == u"--help" || argument == u"-h") {
            help = true;
        } else if (IsIniSwitch(argument, beforeCommand)) {
            iniSwitches.append(argument);
        } else if (beforeCommand && argument.startsWith(u'-')) {
            return UsageError(QString(), QStringLiteral("unknown option %1").arg(argument));
        } else if (beforeCommand) {
            commandName = argument;
        } else {
            arguments.append(argument);
        }
    }
    if (commandName == u"help") {
        commandName = arguments.value(0);
        arguments.clear();
        help = true;
    }
    if (commandName.isEmpty()) {
        if (help) {
            PrintOverview();
            return kExitOk;
        }
        return UsageError(QString(), QStringLiteral("a command is missing"));
    }
    const SCtlCommand* command = FindCtlCommand(commandName);
    if (!command)
        return UsageError(QString(), QStringLiteral("unknown command \"%1\"").arg(commandName));
    if (help) {
        PrintCommandHelp(*command);
        return kExitOk;
    }

    CSettingsStore store(ParseIniSwitch(iniSwitches));
    const QFileInfo file(store.FilePath());
    if (file.exists() && !file.isReadable())
        return Refuse(QStringLiteral("Cannot read the settings file %1: permission denied; run "
                                     "larkspanctl as the user the server runs as (for example "
                                     "with sudo -u %2).").arg(file.filePath(), file.owner()));
    // Failures of the store are in the answers; nothing is logged here.
    store.SetErrorSink([](const QString&) {});
    CSettingsService service(store);
    SCtlContext context{store, service, json};
    const int exit = command->run(context, arguments);
    if (!file.exists() && QFileInfo::exists(file.filePath()))
        PrintNote(QStringLiteral("Note: the settings file %1 did not exist and was created.")
                      .arg(file.filePath()));
    return exit;
}
