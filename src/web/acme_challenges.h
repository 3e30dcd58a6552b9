// The HTTP-01 challenges (RFC 8555, section 8.3) the ACME client has open: the token an
// authority asks for under /.well-known/acme-challenge/ and the key authorization to answer.
// The ACME client adds and removes them on its thread; web sessions read them on theirs.
//
// Thread use: every function takes the object's lock; any thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>

class CAcmeChallenges
{
public:
    void Add(const QByteArray& token, const QByteArray& keyAuthorization);
    void Remove(const QByteArray& token);
    // The key authorization for `token`, or a null array when no such challenge is open.
    QByteArray Answer(const QByteArray& token) const;

private:
    mutable QMutex m_lock;
    QHash<QByteArray, QByteArray> m_open;
};
