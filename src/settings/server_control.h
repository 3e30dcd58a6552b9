// What the settings interface may ask of the running server whose settings it changes: its
// live configuration and accounts, its certificate, its relay thread and its log file. The
// engine implements it; without a running server (larkspanctl) the interface has none, and a
// change is only checked and stored.
//
// Thread use: the engine's (main) thread.
#pragma once

#include <QString>

class CAccountStore;
class CLiveConfig;
struct STlsServerSetup;

class IServerControl
{
public:
    virtual ~IServerControl() = default;

    // The configuration the sessions read; a change written here is live for the next command.
    virtual CLiveConfig& Config() = 0;
    // The accounts that logins are checked against.
    virtual CAccountStore& Accounts() = 0;
    // True while the server listens.
    virtual bool IsRunning() const = 0;

    // Loads the certificate the settings name now, for the sessions accepted from then on;
    // `onlyWhenChanged` leaves a loaded one alone while its files are what they were. False,
    // with the reason in `problem`, when it cannot be read: the one in use stays.
    virtual bool LoadTlsCertificate(bool onlyWhenChanged = false, QString* problem = nullptr) = 0;
    // The certificate in use (no context when none is loaded).
    virtual const STlsServerSetup& TlsSetup() const = 0;
    // Orders a new certificate from the ACME authority at once; false (with the reason in the
    // log) when ACME is off or not allowed, or an order runs already.
    virtual bool RenewCertificate() = 0;

    virtual void StartRelayThread() = 0;
    virtual void StopRelayThread() = 0;
    // Restarts a running relay thread when the settings it copied changed; true when it did.
    virtual bool RestartRelayIfChanged() = 0;
    // Switches the relay thread on or off as "RelayMessages" says, once the change being made
    // has returned (so that every value of the change is live when it starts).
    virtual void SwitchRelayLater(bool on) = 0;
    // Has a running relay thread look at its queue at once.
    virtual void ScanQueueNow() = 0;

    // Opens, moves or closes the log file as "LogLevel" and "LogPath" say; `reopen` opens an
    // open file again under the same name (a rotated log).
    virtual void FollowLogSettings(bool reopen) = 0;
    // A line for the Server Log and, within "LogLevel", the log file.
    virtual void LogMessage(int level, const QString& message) = 0;
};
