// The status and reload subcommands: the server that runs on these settings, found through
// its lock beside the settings file.
#include "ctl_arguments.h"
#include "ctl_commands.h"
#include "ctl_output.h"

#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "settings/server_instance.h"
#include "settings/settings_service.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// This sets *exit and returns false on a parse error or on any leftover word. An empty error means
// parsing succeeded but words remained, so a generic message is used instead.
bool NoArguments(const QString& command, const QStringList& arguments, int* exit)
{
    CCtlArguments parsed;
    QString error;
    if (!parsed.Parse(arguments, {}, {}, &error) || !parsed.Words().isEmpty()) {
        *exit = UsageError(command, error.isEmpty() ? QStringLiteral("no arguments are taken") : error);
        return false;
    }
    return true;
}

QString NoServer(const CSettingsStore& store)
{
    return QStringLiteral("No Larkspan server runs on the settings %1.").arg(store.FilePath());
}

// False only when the process is known not to handle `signal`, which would end it.
bool CatchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // If the status file cannot be opened, the signal is assumed to be caught and the caller goes
    // on to send it.
    if (!status.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            // SigCgt is a hexadecimal mask in which bit (signal - 1) marks a caught signal. On
            // Linux, SIGHUP (1) is bit 0 (0x1) and SIGUSR1 (10) is bit 9 (0x200).
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            // A mask that fails to parse also counts as caught.
            return !ok || (mask & (quint64(1) << (signal - 1))) != 0;
        }
    }
    // A status file with no SigCgt line gives the same answer: caught.
    return true;
}

} // namespace

// The figures are printed whether or not a server runs, but the exit status is kExitNoServer when
// none is found.
int RunStatus(SCtlContext& context, const QStringList& arguments)
{
    int exit = kExitOk;
    if (!NoArguments(QStringLiteral("status"), arguments, &exit))
        return exit;
    const qint64 pid = RunningServerPid(context.store);
    SServerState state;
    // Published state is used only when its pid equals the running server's pid, so a state file
    // left by an earlier process is not believed.
    const bool published = pid != 0 && ReadServerState(ServerStatePath(context.store), &state)
                           && state.pid == pid;
    // The ports it listens on; without a running server, those it would open.
    const int pop3 = published ? state.pop3Port : context.service.Value(*FindSetting(Keys::kPort)).toInt();
    const int smtp = published ? state.smtpPort : context.service.Value(*FindSetting(Keys::kSmtpPort)).toInt();

    const QString mailFolder = context.service.Value(*FindSetting(Keys::kMailFolder));
    // The account store gets the mail folder through a callback and is rebuilt from the service's
    // accounts before any count is read from it.
    CAccountStore accounts(context.store, [mailFolder] { return mailFolder; });
    accounts.RebuildAccounts(context.service.Accounts());
    // Only files matching *.eml directly in the badmail folder are counted, hidden files included
    // and subfolders excluded.
    const qint64 badmail = QDir(BadmailFolder(mailFolder))
                               .entryList({QStringLiteral("*.eml")}, QDir::Files | QDir::Hidden)
                               .size();
    // One object feeds both outputs. The text branch reads the account figures back from it with
    // toInteger rather than asking the store again.
    const QJsonObject figures{
        {"running", pid != 0},
        {"pid", pid},
        {"pop3Port", pop3},
        {"smtpPort", smtp},
        {"mailboxes", accounts.GetAccountCount()},
        {"storedMessages", accounts.CountStoredMessages()},
        {"badmailMessages", badmail},
        {"diskUsage", accounts.GetMailboxDiskUsage()},
    };
    if (context.json) {
        PrintJson(figures);
    } else {
        PrintLine(pid != 0 ? QStringLiteral("Server:           running (process %1)").arg(pid)
                           : QStringLiteral("Server:           not running"));
        PrintLine(QStringLiteral("POP3 port:        %1").arg(pop3));
        PrintLine(QStringLiteral("SMTP port:        %1").arg(smtp));
        PrintLine(QStringLiteral("Mailboxes:        %1").arg(figures["mailboxes"].toInteger()));
        PrintLine(QStringLiteral("Stored messages:  %1").arg(figures["storedMessages"].toInteger()));
        PrintLine(QStringLiteral("Badmail messages: %1").arg(badmail));
        PrintLine(QStringLiteral("Disk usage:       %1 bytes").arg(figures["diskUsage"].toInteger()));
    }
    return pid != 0 ? kExitOk : kExitNoServer;
}

// The counter pointer-to-member selects which field of the server state must rise: scans for the
// queue, reloads for reload.
ESignalOutcome SignalServer(const CSettingsStore& store, int signal, int SServerState::*counter,
                            qint64* pid, QString* error)
{
    *pid = RunningServerPid(store);
    if (*pid == 0)
        return ESignalOutcome::NoServer;
    // A signal the program does not handle ends it.
    if (!CatchesSignal(*pid, signal))
        return ESignalOutcome::NotHandled;
    const QString statePath = ServerStatePath(store);
    SServerState state;
    // The baseline is the counter from state published by this same pid, otherwise 0. Any later
    // increase after the signal is then taken as the answer.
    const int before = ReadServerState(statePath, &state) && state.pid == *pid ? state.*counter : 0;
    // If kill fails, errno is turned into text for the caller's message.
    if (::kill(pid_t(*pid), signal) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return ESignalOutcome::SendFailed;
    }
    const QDeadlineTimer deadline(kSignalWaitMs);
    // The loop polls the state every 20 ms until the deadline. If the running pid changes or
    // disappears during the wait, the result is NoServer.
    while (!deadline.hasExpired()) {
        if (ReadServerState(statePath, &state) && state.pid == *pid && state.*counter > before)
            return ESignalOutcome::Confirmed;
        if (RunningServerPid(store) != *pid)
            return ESignalOutcome::NoServer;
        QThread::msleep(20);
    }
    return ESignalOutcome::NotConfirmed;
}

int RunReload(SCtlContext& context, const QStringList& arguments)
{
    int exit = kExitOk;
    if (!NoArguments(QStringLiteral("reload"), arguments, &exit))
        return exit;
    qint64 pid = 0;
    QString error;
    switch (SignalServer(context.store, SIGHUP, &SServerState::reloads, &pid, &error)) {
    case ESignalOutcome::Confirmed:
        PrintLine(QStringLiteral("Settings reloaded (process %1).").arg(pid));
        return kExitOk;
    // Unlike the queue commands, reload treats a missing server as its own exit status,
    // kExitNoServer.
    case ESignalOutcome::NoServer:
        PrintNote(QStringLiteral("larkspanctl: ") + NoServer(context.store));
        return kExitNoServer;
    case ESignalOutcome::NotHandled:
        // Here NotHandled is a refusal, because a reload request without a handler would change
        // nothing.
        return Refuse(QStringLiteral("The server (process %1) does not read its settings again "
                                     "on a signal; restart it to apply the changes.").arg(pid));
    case ESignalOutcome::SendFailed:
        return Refuse(QStringLiteral("Cannot signal the server (process %1): %2; run larkspanctl "
                                     "as the user the server runs as.").arg(pid).arg(error));
    case ESignalOutcome::NotConfirmed:
        break;
    }
    return Refuse(QStringLiteral("The server (process %1) did not confirm the reload within %2 "
                                 "seconds.").arg(pid).arg(kSignalWaitMs / 1000));
}
