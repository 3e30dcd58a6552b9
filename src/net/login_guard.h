// The failed logins of every client address, kept in memory only, so that a client guessing
// passwords from many connections is refused for a while: 20 failures within 10 minutes
// refuse the address at connect for the next 10 minutes.
//
// Memory stays bounded: an address keeps at most its last 20 failure times, and addresses
// with nothing recent are dropped whenever the table grows.
//
// Thread use: any thread; every call takes the object's lock for a short while.
#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

class CLoginGuard
{
public:
    static constexpr int kMaxFailures = 20;
    static constexpr qint64 kWindowMs = 10 * 60 * 1000;
    static constexpr qint64 kLockMs = 10 * 60 * 1000;

    // Records a failed login of `address` at `nowMs`. True when this failure makes the address
    // refused (the caller logs it once).
    bool RecordFailure(const QString& address, qint64 nowMs);
    // True while the address is refused.
    bool IsLockedOut(const QString& address, qint64 nowMs) const;

private:
    struct SEntry
    {
        QList<qint64> failures;   // times of the last failures, oldest first
        qint64 lockedUntil = 0;
    };
    void DropStale(qint64 nowMs);

    mutable QMutex m_lock;
    QHash<QString, SEntry> m_entries;
    qsizetype m_pruneAt = 1024;
};
