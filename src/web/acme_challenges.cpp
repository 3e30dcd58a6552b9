/*
 * Keeps the open tokens and their answers in a hash guarded by one mutex, so Add, Remove and
 * Answer may overlap across threads.
 */
#include "web/acme_challenges.h"

#include <QMutexLocker>

void CAcmeChallenges::Add(const QByteArray& token, const QByteArray& keyAuthorization)
{
    QMutexLocker lock(&m_lock);
    m_open.insert(token, keyAuthorization);
}

void CAcmeChallenges::Remove(const QByteArray& token)
{
    QMutexLocker lock(&m_lock);
    m_open.remove(token);
}

QByteArray CAcmeChallenges::Answer(const QByteArray& token) const
{
    QMutexLocker lock(&m_lock);
    return m_open.value(token);
}
