/*
 * Keeps each address's failure times in a sliding window and sets a lock time once kMaxFailures
 * fall within kWindowMs; IsLockedOut compares that lock time with the caller's clock.
 */
#include "net/login_guard.h"

#include <QMutexLocker>

bool CLoginGuard::RecordFailure(const QString& address, qint64 nowMs)
{
    QMutexLocker locker(&m_lock);
    // Pruning runs only once the table reaches m_pruneAt, which spreads its cost over many
    // failures.
    if (m_entries.size() >= m_pruneAt)
        DropStale(nowMs);
    SEntry& entry = m_entries[address];
    if (entry.lockedUntil > nowMs)
        return false;   // already refused (a session opened before the lock)
    entry.failures.append(nowMs);
    // Times at or before now minus the window drop out. When 20 remain, the list is cleared and
    // the address is locked for kLockMs from now.
    while (!entry.failures.isEmpty() && entry.failures.first() <= nowMs - kWindowMs)
        entry.failures.removeFirst();
    if (entry.failures.size() < kMaxFailures)
        return false;
    entry.failures.clear();
    entry.lockedUntil = nowMs + kLockMs;
    return true;
}

bool CLoginGuard::IsLockedOut(const QString& address, qint64 nowMs) const
{
    QMutexLocker locker(&m_lock);
    const auto found = m_entries.constFind(address);
    return found != m_entries.constEnd() && found->lockedUntil > nowMs;
}

void CLoginGuard::DropStale(qint64 nowMs)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool recent = !it->failures.isEmpty() && it->failures.last() > nowMs - kWindowMs;
        if (!recent && it->lockedUntil <= nowMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
    // Many addresses all active: look again only once the table has doubled.
    m_pruneAt = qMax<qsizetype>(1024, m_entries.size() * 2);
}
