// What a session thread may ask of the server that started it. The engine implements it on the
// main thread's objects; tests may implement it with a fake.
//
// Every function is called from session threads and must be safe there: the reads are of live
// values (atomic or locked), the posts never wait.
#pragma once

#include <QString>
#include <cstdint>

class CSessionClock;
class CSessionThread;

class CSessionHost
{
public:
    virtual ~CSessionHost() = default;

    // The live "Timeout" in seconds.
    virtual int GetTimeout() const = 0;
    // The live "MailFolder".
    virtual QString GetMailFolder() const = 0;
    // Checks a user name (any letter case) and password against the account store.
    virtual bool Authenticate(const QString& user, const QString& password) const = 0;
    // Queues an event (1224 to 1229) for the engine on the main thread, behind every event that
    // any worker thread reported before it.
    virtual void PostEvent(int type, const QString& text, quint64 threadId) = 0;
    // Removes the thread from its protocol's registry list under the registry lock, if there.
    virtual void UnregisterSession(CSessionThread* thread) = 0;
    // The clock of the deferred replies and of the address refusals.
    virtual CSessionClock& Clock() = 0;
    // Counts a failed login from `address` toward its refusal (CLoginGuard); true when this
    // failure makes the address refused.
    virtual bool RecordFailedLogin(const QString& address) = 0;
};
