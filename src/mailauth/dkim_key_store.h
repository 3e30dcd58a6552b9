// The DKIM keys of the local domains: one PEM file per key in a folder beside the settings
// file ("dkim/"), named DOMAIN.SELECTOR.rsa.pem or DOMAIN.SELECTOR.ed25519.pem, the owner's
// alone (0600, in a 0700 folder). A key's text never goes to a log; errors name the file.
//
// Several keys may exist for a domain (after a rotation the old one stays until it is
// removed); mail is signed with the newest key of each algorithm.
//
// Thread use: every call reads or writes the folder; callable from any thread.
#pragma once

#include "mailauth/dkim_key.h"
#include "mailauth/dkim_signer.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

struct SDkimKeyInfo
{
    QString domain;      // lower case
    QString selector;
    EDkimAlgorithm algorithm = EDkimAlgorithm::RsaSha256;
    QDateTime created;   // the file's modification time (keys are never changed)
    QString path;
    QByteArray dnsText;  // the key record's text; empty when the file cannot be read
    QString error;       // why it cannot be read
};

class CDkimKeyStore
{
public:
    explicit CDkimKeyStore(QString folder) : m_folder(std::move(folder)) {}

    // The key folder beside the settings file at `settingsFile`.
    static QString FolderBeside(const QString& settingsFile);
    // The dated selector of `date` ("lark202612").
    static QString DatedSelector(const QDate& date);
    // Letters, digits and '-', starting with a letter or digit, at most 63 characters.
    static bool IsValidSelector(const QString& selector);

    const QString& Folder() const { return m_folder; }

    // The keys of `domain` (of every domain when empty), ordered by domain, then oldest first.
    QList<SDkimKeyInfo> List(const QString& domain = QString()) const;

    // Makes a key for `domain` under `selector` (a dated, unused one when empty). False with
    // `error` when the selector is malformed or holds a key already (a selector names one key
    // record), or the key cannot be made or written.
    bool Generate(const QString& domain, EDkimAlgorithm algorithm, int rsaBits, QString selector,
                  SDkimKeyInfo* made, QString* error);
    // Makes a new key under a new selector for every algorithm the domain has keys of (RSA
    // when it has none); the old keys stay.
    bool Rotate(const QString& domain, QList<SDkimKeyInfo>* made, QString* error);
    // Removes the key of `domain` under `selector`; false when there is none.
    bool Remove(const QString& domain, const QString& selector, QString* error);

    // The newest key of each algorithm for `domain`, read for signing. A key file that cannot
    // be read is left out and named in `errors` ("cannot read DKIM key FILE: why").
    QList<SDkimSigningKey> SigningKeys(const QString& domain, QStringList* errors) const;

private:
    // The key files, without reading them.
    QList<SDkimKeyInfo> ListFiles(const QString& domain) const;
    QString FreeSelector(const QString& domain) const;
    QString PathOf(const QString& domain, const QString& selector, EDkimAlgorithm algorithm) const;

    QString m_folder;
};
