// The subcommands of larkspanctl: their names, usage and help texts, and what runs them. Each
// returns the program's exit code (ECtlExit) and changes settings only through the settings
// interface, with the same rules as the console.
#pragma once

#include "ctl_context.h"

#include "settings/server_instance.h"

#include <QList>

struct SCtlCommand
{
    const char* name;
    const char* usage;     // the forms after "larkspanctl", one per line
    const char* summary;   // one line for the overview
    const char* details;   // the rest of its --help
    int (*run)(SCtlContext& context, const QStringList& arguments);
};

const QList<SCtlCommand>& CtlCommands();
const SCtlCommand* FindCtlCommand(const QString& name);

int RunDomain(SCtlContext& context, const QStringList& arguments);
int RunUser(SCtlContext& context, const QStringList& arguments);
int RunFilter(SCtlContext& context, const QStringList& arguments);
int RunForward(SCtlContext& context, const QStringList& arguments);
int RunBlock(SCtlContext& context, const QStringList& arguments);
int RunMx(SCtlContext& context, const QStringList& arguments);
int RunGet(SCtlContext& context, const QStringList& arguments);
int RunSet(SCtlContext& context, const QStringList& arguments);
int RunSettings(SCtlContext& context, const QStringList& arguments);
int RunStatus(SCtlContext& context, const QStringList& arguments);
int RunReload(SCtlContext& context, const QStringList& arguments);
int RunQueue(SCtlContext& context, const QStringList& arguments);
int RunDkim(SCtlContext& context, const QStringList& arguments);
int RunDns(SCtlContext& context, const QStringList& arguments);
int RunCert(SCtlContext& context, const QStringList& arguments);

// Sends the server that runs on `store` `signal` and waits (at most kSignalWaitMs) until the
// counter `counter` of its state file has gone up: the server has done what the signal asks.
enum class ESignalOutcome { Confirmed, NoServer, NotHandled, SendFailed, NotConfirmed };
inline constexpr int kSignalWaitMs = 10000;
ESignalOutcome SignalServer(const CSettingsStore& store, int signal, int SServerState::*counter,
                            qint64* pid, QString* error);

struct SChangeResult;
// Prints what a change answered: its moment of effect (exit 0), or why it was refused (1).
int Report(const SChangeResult& result);
