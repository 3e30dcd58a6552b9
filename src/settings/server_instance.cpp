/*
 * Locates the server that runs on a settings store and reads or writes the small state file it
 * publishes beside the settings file. The process id comes from the lock file through CServerLock.
 * The state file holds plain key=number lines: WriteServerState writes them and ReadServerState
 * parses them back, so the two must agree on the key names.
 */
#include "settings/server_instance.h"

#include "base/ini_file.h"
#include "base/settings_store.h"
#include "settings/server_lock.h"

#include <QFile>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

QString ServerStatePath(const CSettingsStore& store)
{
    return store.FilePath() + QStringLiteral(".server.state");
}

qint64 RunningServerPid(const CSettingsStore& store)
{
    return CServerLock::RunningServerProcessId(ServerLockPath(store));
}

// A line without '=' is skipped and an unknown key is ignored, but a value that is not a whole
// number makes the whole file count as damaged. Success needs a pid line, so a file holding only
// "reloads=3" returns false.
bool ReadServerState(const QString& path, SServerState* state)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *state = SServerState();
    bool havePid = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        bool ok = false;
        const qint64 value = line.mid(equals + 1).trimmed().toLongLong(&ok);
        if (!ok)
            return false;
        if (key == "pid") {
            state->pid = value;
            havePid = true;
        } else if (key == "reloads") {
            state->reloads = int(value);
        } else if (key == "scans") {
            state->scans = int(value);
        } else if (key == "pop3") {
            state->pop3Port = int(value);
        } else if (key == "smtp") {
            state->smtpPort = int(value);
        }
    }
    return havePid;
}

bool WriteServerState(const QString& path, const SServerState& state)
{
    const QByteArray text = "pid=" + QByteArray::number(state.pid) + "\nreloads="
                            + QByteArray::number(state.reloads) + "\nscans="
                            + QByteArray::number(state.scans) + "\npop3="
                            + QByteArray::number(state.pop3Port) + "\nsmtp="
                            + QByteArray::number(state.smtpPort) + "\n";
    QString error;
    // ReplaceContent's error text is dropped; only its success flag reaches the caller.
    return ReplaceContent(path, text, &error);
}
