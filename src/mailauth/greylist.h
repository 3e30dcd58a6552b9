// Greylisting: the first try of a (client network, sender, recipient) triple is deferred; a
// retry after five minutes passes, and the triple is then let through at once for 36 days
// after it was last seen. The client network is the /24 of an IPv4 address or the /64 of an
// IPv6 one, so that a sender's pool of outgoing servers counts as one.
//
// The state is a small text file, written whole (write, flush, rename) whenever it changes,
// and read at start, so that a restart forgets nothing.
//
// Thread use: one object shared by every SMTP session thread; it locks.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QString>

class CGreylist
{
public:
    static constexpr qint64 kRetryDelay = 5 * 60;            // seconds before a retry passes
    static constexpr qint64 kRememberPassed = 36 * 86400;    // a passed triple, after last use
    static constexpr qint64 kRememberWaiting = 86400;        // a triple never retried

    // Reads the state file (a missing file is an empty list); false with `error` when it
    // exists but cannot be read. Entries past their time are dropped.
    bool Load(const QString& path, qint64 nowSeconds, QString* error);

    // True when the triple may pass now; false when the client must try again later. A
    // failure to save the state is returned in `error` (the answer stands).
    bool Allow(const QHostAddress& client, const QByteArray& sender, const QByteArray& recipient,
               qint64 nowSeconds, QString* error);

    // The key of a triple as it is stored ("192.0.2.0/24 <sender> <recipient>", lower case).
    static QByteArray TripleKey(const QHostAddress& client, const QByteArray& sender,
                                const QByteArray& recipient);

private:
    struct SEntry
    {
        qint64 firstSeen = 0;
        qint64 lastSeen = 0;
        bool passed = false;
    };
    bool Save(QString* error);
    void Expire(qint64 nowSeconds);

    QMutex m_mutex;
    QString m_path;
    QHash<QByteArray, SEntry> m_entries;
};
