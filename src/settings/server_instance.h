// How programs find the server that runs on a settings store: the holder of the single-server
// lock beside the settings file, and the small state file the running server publishes beside
// it (its process id, its listening ports, and how many reloads and queue scan requests it has
// taken, which is how larkspanctl learns that a reload or a scan it asked for is done).
//
// Thread use: any thread; every call reads or writes the files afresh.
#pragma once

#include <QString>

class CSettingsStore;

// The state file: the settings file's path followed by ".server.state".
QString ServerStatePath(const CSettingsStore& store);

// The process id of the server that holds the lock of `store` on this machine and still
// lives, or 0 when none does.
qint64 RunningServerPid(const CSettingsStore& store);

struct SServerState
{
    qint64 pid = 0;
    int reloads = 0;    // reloads finished since the server started
    int scans = 0;      // queue scan requests taken since the server started
    int pop3Port = 0;   // the ports it listens on (0: not listening)
    int smtpPort = 0;
};

// "pid=N", "reloads=N", "scans=N", "pop3=N", "smtp=N" lines. False when the file is missing
// or damaged.
bool ReadServerState(const QString& path, SServerState* state);
// Replaces the file in one step; false when it cannot be written.
bool WriteServerState(const QString& path, const SServerState& state);
