/*
 * Keeps greylisting state in a hash from a triple key to first-seen time, last-seen time and a
 * passed flag, guarded by one mutex. Load fills the hash from the text file and records its path.
 * Allow expires old entries, looks up the triple and, on any change worth keeping, rewrites the
 * whole file through Save. Expire and Save take no lock themselves and are called only with
 * m_mutex held. Until Load has set a path, Save writes nothing, so the list lives only in memory.
 */
#include "mailauth/greylist.h"

#include "accounts/durable_file.h"

#include <QFile>
#include <QList>

namespace {

QHostAddress Unmapped(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

}  // namespace

QByteArray CGreylist::TripleKey(const QHostAddress& client, const QByteArray& sender,
                                const QByteArray& recipient)
{
    const QHostAddress address = Unmapped(client);
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    const QPair<QHostAddress, int> network =
        QHostAddress::parseSubnet(address.toString() + (v4 ? "/24" : "/64"));
    // Blanks inside the addresses would break the line format; they cannot be part of a
    // valid address anyway.
    QByteArray s = sender.toLower();
    QByteArray r = recipient.toLower();
    s.replace(' ', '_');
    r.replace(' ', '_');
    return network.first.toString().toLatin1() + '/' + QByteArray::number(network.second) + ' '
           + s + ' ' + r;
}

bool CGreylist::Load(const QString& path, qint64 nowSeconds, QString* error)
{
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_entries.clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // One triple a line: "NETWORK SENDER RECIPIENT FIRST LAST PASSED".
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() != 6)
            continue;
        SEntry entry;
        entry.firstSeen = fields[3].toLongLong();
        entry.lastSeen = fields[4].toLongLong();
        entry.passed = fields[5] == "1";
        // TripleKey leaves exactly two blanks in a key, so a well-formed line splits into six
        // fields and the first three rebuild the key; blank or damaged lines are skipped.
        m_entries.insert(fields[0] + ' ' + fields[1] + ' ' + fields[2], entry);
    }
    Expire(nowSeconds);
    return true;
}

bool CGreylist::Allow(const QHostAddress& client, const QByteArray& sender,
                      const QByteArray& recipient, qint64 nowSeconds, QString* error)
{
    QMutexLocker lock(&m_mutex);
    Expire(nowSeconds);
    const QByteArray key = TripleKey(client, sender, recipient);
    auto it = m_entries.find(key);
    bool allow = false;
    if (it == m_entries.end()) {
        m_entries.insert(key, SEntry{nowSeconds, nowSeconds, false});
    } else if (it->passed || nowSeconds - it->firstSeen >= kRetryDelay) {
        allow = true;
        // A passed triple seen again within a day need not be written for its new time: the
        // file is at most a day behind, of 36.
        const bool unchanged = it->passed && nowSeconds - it->lastSeen < 86400;
        it->passed = true;
        it->lastSeen = nowSeconds;
        if (unchanged)
            return true;
    } else {
        return false;   // retried too early: nothing changes
    }
    Save(error);
    return allow;
}

void CGreylist::Expire(qint64 nowSeconds)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const qint64 keep = it->passed ? kRememberPassed : kRememberWaiting;
        it = nowSeconds - it->lastSeen > keep ? m_entries.erase(it) : std::next(it);
    }
}

bool CGreylist::Save(QString* error)
{
    if (m_path.isEmpty())
        return true;
    QByteArray text;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        text += it.key() + ' ' + QByteArray::number(it->firstSeen) + ' '
                + QByteArray::number(it->lastSeen) + ' ' + (it->passed ? "1" : "0") + '\n';
    }
    return WriteFileDurably(m_path + QStringLiteral(".tmp"), m_path, text, error);
}
