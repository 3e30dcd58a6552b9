// What every larkspanctl subcommand works with: the settings store named on the command line,
// the settings interface on it (no running engine: changes are stored and take effect at the
// server's next reload or start), the output format, and the exit codes.
#pragma once

#include <QString>
#include <QStringList>

class CSettingsService;
class CSettingsStore;

enum ECtlExit
{
    kExitOk = 0,
    kExitRefused = 1,    // a change refused (nothing stored), or a failure
    kExitUsage = 2,      // the command line is wrong
    kExitNoServer = 3,   // reload or status found no server running
};

struct SCtlContext
{
    CSettingsStore& store;
    CSettingsService& service;
    bool json = false;   // list output for scripts
};

// One line on standard error; the exit code of a refused change.
int Refuse(const QString& reason);
// The problem and the subcommand's usage on standard error; the exit code of a usage error.
int UsageError(const QString& command, const QString& problem);
// One line on standard output.
void PrintLine(const QString& text);
// Standard error without an exit: notes and warnings.
void PrintNote(const QString& text);
