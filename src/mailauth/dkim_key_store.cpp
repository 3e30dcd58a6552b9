/*
 * Keeps DKIM private keys as PEM files in one folder, one file per key, named
 * DOMAIN.SELECTOR.KIND.pem, so the name alone gives the domain, selector and algorithm. ListFiles
 * parses those names and sorts them by domain and then by file time, oldest first. List,
 * FreeSelector, Generate, Rotate and SigningKeys all build on that list. Generate writes a new key
 * under a free or given selector, and Rotate adds a new key of each kind the domain already has.
 * SigningKeys loads the newest key of each kind for signing, and Remove deletes the files under a
 * selector.
 */
#include "mailauth/dkim_key_store.h"

#include "accounts/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

const QString kPemEnding = QStringLiteral(".pem");

// These are the same lower-case kinds ParseName accepts, so the name of a written file parses
// back.
QString KindOf(EDkimAlgorithm algorithm)
{
    return QString::fromLatin1(DkimKeyType(algorithm));
}

// DOMAIN.SELECTOR.KIND.pem: the selector holds no dot, so the last parts are found from the end.
bool ParseName(const QString& name, SDkimKeyInfo* info)
{
    if (!name.endsWith(kPemEnding))
        return false;
    QString rest = name.chopped(kPemEnding.size());
    // For "a.b.sel.ed25519.pem" the kind is "ed25519", the selector "sel" and the domain "a.b". A
    // name with no dot before the kind, or with an empty domain part, is rejected.
    const qsizetype kindDot = rest.lastIndexOf(u'.');
    if (kindDot <= 0)
        return false;
    const QString kind = rest.mid(kindDot + 1);
    if (kind == u"rsa")
        info->algorithm = EDkimAlgorithm::RsaSha256;
    else if (kind == u"ed25519")
        info->algorithm = EDkimAlgorithm::Ed25519Sha256;
    else
        return false;
    rest.truncate(kindDot);
    const qsizetype selectorDot = rest.lastIndexOf(u'.');
    if (selectorDot <= 0)
        return false;
    info->selector = rest.mid(selectorDot + 1);
    info->domain = rest.left(selectorDot);
    // An empty or over-long selector, as in "a..rsa.pem", leaves the file out of every list.
    return CDkimKeyStore::IsValidSelector(info->selector);
}

CDkimPrivateKey ReadKey(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    return CDkimPrivateKey::FromPem(file.readAll(), error);
}

}  // namespace

QString CDkimKeyStore::FolderBeside(const QString& settingsFile)
{
    // The key folder is "dkim" in the same folder as the settings file.
    return QFileInfo(settingsFile).absolutePath() + QStringLiteral("/dkim");
}

QString CDkimKeyStore::DatedSelector(const QDate& date)
{
    return QStringLiteral("lark%1").arg(date.toString(QStringLiteral("yyyyMM")));
}

bool CDkimKeyStore::IsValidSelector(const QString& selector)
{
    // One DNS label of 1 to 63 characters: a letter or digit first, then letters, digits and '-'.
    // Since it holds no dot, ParseName can split the file name back apart.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]{0,62}$"));
    return pattern.match(selector).hasMatch();
}

QString CDkimKeyStore::PathOf(const QString& domain, const QString& selector, EDkimAlgorithm algorithm) const
{
    // The domain is lowered, so one domain maps to one set of file names whatever case it is given
    // in. The selector keeps its case.
    return m_folder + u'/' + domain.toLower() + u'.' + selector + u'.' + KindOf(algorithm) + kPemEnding;
}

QList<SDkimKeyInfo> CDkimKeyStore::List(const QString& domain) const
{
    QList<SDkimKeyInfo> keys = ListFiles(domain);
    for (SDkimKeyInfo& info : keys) {
        const CDkimPrivateKey key = ReadKey(info.path, &info.error);
        // A file whose content is of another kind than its name says gets an error and no DNS
        // text. A file that cannot be read keeps the error ReadKey set.
        if (key.IsValid() && key.Algorithm() != info.algorithm)
            info.error = QStringLiteral("the key is not of the kind its name says");
        else if (key.IsValid())
            info.dnsText = key.DnsText();
    }
    return keys;
}

QList<SDkimKeyInfo> CDkimKeyStore::ListFiles(const QString& domain) const
{
    QList<SDkimKeyInfo> keys;
    // Only the file names decide what is listed; ListFiles opens no file.
    const QFileInfoList files = QDir(m_folder).entryInfoList({QStringLiteral("*") + kPemEnding}, QDir::Files);
    for (const QFileInfo& file : files) {
        SDkimKeyInfo info;
        if (!ParseName(file.fileName(), &info))
            continue;
        // An empty domain lists the keys of all domains.
        if (!domain.isEmpty() && info.domain.compare(domain, Qt::CaseInsensitive) != 0)
            continue;
        info.path = file.absoluteFilePath();
        info.created = file.lastModified();
        keys.append(info);
    }
    // Within a domain the file time orders the keys oldest first, and the selector breaks ties.
    // SigningKeys counts on the newest key of a kind being last.
    std::sort(keys.begin(), keys.end(), [](const SDkimKeyInfo& a, const SDkimKeyInfo& b) {
        if (a.domain != b.domain)
            return a.domain < b.domain;
        if (a.created != b.created)
            return a.created < b.created;
        return a.selector < b.selector;
    });
    return keys;
}

QString CDkimKeyStore::FreeSelector(const QString& domain) const
{
    // The month's name, then with a letter behind it for a second key in the same month.
    const QString base = DatedSelector(QDate::currentDate());
    QStringList used;
    for (const SDkimKeyInfo& key : ListFiles(domain))
        used.append(key.selector);
    if (!used.contains(base))
        return base;
    // After the bare month come its letters b to z, so 26 keys fit in a month. After that the
    // seconds since the epoch are appended instead.
    for (char letter = 'b'; letter <= 'z'; ++letter) {
        const QString candidate = base + QLatin1Char(letter);
        if (!used.contains(candidate))
            return candidate;
    }
    return base + QString::number(QDateTime::currentSecsSinceEpoch());
}

bool CDkimKeyStore::Generate(const QString& domain, EDkimAlgorithm algorithm, int rsaBits, QString selector,
                             SDkimKeyInfo* made, QString* error)
{
    // A '/' in the domain would make the name point outside the key folder, so such a domain is
    // refused.
    if (domain.isEmpty() || domain.contains(u'/')) {
        *error = QStringLiteral("'%1' is not a domain").arg(domain);
        return false;
    }
    if (selector.isEmpty())
        selector = FreeSelector(domain);
    if (!IsValidSelector(selector)) {
        *error = QStringLiteral("'%1' is not a valid selector (letters, digits and '-')").arg(selector);
        return false;
    }
    // A selector names one key record, so it holds one key.
    for (const SDkimKeyInfo& key : ListFiles(domain)) {
        // The check ignores case and kind, so an Ed25519 key cannot take a selector that an RSA
        // key of the domain already holds.
        if (key.selector.compare(selector, Qt::CaseInsensitive) == 0) {
            *error = QStringLiteral("%1 has a key under the selector %2 already").arg(domain, selector);
            return false;
        }
    }
    const QString path = PathOf(domain, selector, algorithm);
    // The size is checked before any key is made, so the error can give the range. Ed25519 ignores
    // rsaBits.
    if (algorithm == EDkimAlgorithm::RsaSha256
        && (rsaBits < CDkimPrivateKey::kMinRsaBits || rsaBits > CDkimPrivateKey::kMaxRsaBits)) {
        *error = QStringLiteral("RSA keys have 1024 to 4096 bits");
        return false;
    }
    const CDkimPrivateKey key = CDkimPrivateKey::Generate(algorithm, rsaBits);
    if (!key.IsValid()) {
        *error = QStringLiteral("the key could not be made");
        return false;
    }
    // The folder is created if needed and set to 0700 on every call, including when it already
    // existed with other rights.
    if (!QDir().mkpath(m_folder) || ::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot create the key folder %1").arg(m_folder);
        return false;
    }
    // Written 0600 through a temporary file, so that no half key ever has the key's name.
    if (!WriteFileDurably(path + QStringLiteral(".new"), path, key.ToPem(), error))
        return false;
    if (made) {
        *made = SDkimKeyInfo{domain.toLower(), selector, algorithm, QFileInfo(path).lastModified(),
                             path, key.DnsText(), QString()};
    }
    return true;
}

bool CDkimKeyStore::Rotate(const QString& domain, QList<SDkimKeyInfo>* made, QString* error)
{
    // Each kind the domain already has gets a new key; a domain with none gets one RSA key.
    QList<EDkimAlgorithm> algorithms;
    int rsaBits = CDkimPrivateKey::kDefaultRsaBits;
    for (const SDkimKeyInfo& key : ListFiles(domain)) {
        if (!algorithms.contains(key.algorithm))
            algorithms.append(key.algorithm);
    }
    if (algorithms.isEmpty())
        algorithms.append(EDkimAlgorithm::RsaSha256);
    // RsaSha256 comes first in the enum, so the RSA key is made first.
    std::sort(algorithms.begin(), algorithms.end());
    // The RSA key keeps the size of the newest one.
    for (const SDkimSigningKey& key : SigningKeys(domain, nullptr)) {
        // If the newest RSA key cannot be read, SigningKeys leaves it out and the default of 2048
        // bits holds.
        if (key.key.Algorithm() == EDkimAlgorithm::RsaSha256)
            rsaBits = key.key.Bits();
    }
    // Each Generate picks its selector with FreeSelector after the key before it was written. In a
    // month that had no key yet, RSA therefore gets the bare month selector and Ed25519 gets it
    // with 'b' added. A failure stops the loop, and the keys already made stay.
    for (const EDkimAlgorithm algorithm : algorithms) {
        SDkimKeyInfo info;
        if (!Generate(domain, algorithm, rsaBits, QString(), &info, error))
            return false;
        if (made)
            made->append(info);
    }
    return true;
}

bool CDkimKeyStore::Remove(const QString& domain, const QString& selector, QString* error)
{
    bool removed = false;
    // Both kinds are tried, so one call removes each file under that selector.
    for (const EDkimAlgorithm algorithm : {EDkimAlgorithm::RsaSha256, EDkimAlgorithm::Ed25519Sha256}) {
        const QString path = PathOf(domain, selector, algorithm);
        if (!QFileInfo::exists(path))
            continue;
        if (!QFile::remove(path)) {
            *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
        removed = true;
    }
    // Finding nothing to remove is an error too.
    if (!removed)
        *error = QStringLiteral("%1 has no key under the selector %2").arg(domain, selector);
    return removed;
}

QList<SDkimSigningKey> CDkimKeyStore::SigningKeys(const QString& domain, QStringList* errors) const
{
    QList<SDkimSigningKey> keys;
    const QList<SDkimKeyInfo> infos = ListFiles(domain);
    // This returns at most one key per kind, RSA first and then Ed25519.
    for (const EDkimAlgorithm algorithm : {EDkimAlgorithm::RsaSha256, EDkimAlgorithm::Ed25519Sha256}) {
        // List is oldest first: the last of the algorithm is the newest.
        for (qsizetype i = infos.size() - 1; i >= 0; --i) {
            const SDkimKeyInfo& info = infos[i];
            if (info.algorithm != algorithm)
                continue;
            QString why;
            const CDkimPrivateKey key = ReadKey(info.path, &why);
            if (!key.IsValid() || key.Algorithm() != algorithm) {
                if (errors)
                    errors->append(QStringLiteral("cannot read DKIM key %1: %2")
                                       .arg(info.path, key.IsValid() ? QStringLiteral("not an %1 key").arg(KindOf(algorithm)) : why));
            } else {
                // The domain and selector are taken from the file name, converted to bytes.
                keys.append({info.domain.toLatin1(), info.selector.toLatin1(), key});
            }
            // Only the newest key of each kind is tried. If it cannot be read it is reported, and
            // no older key takes its place.
            break;
        }
    }
    return keys;
}
