/*
 * Signs a queued message with DKIM just before it is sent. Sign walks the dot-stuffed data once
 * and feeds each header line to a header reader. It takes the author domain from the first From
 * field through AuthorDomain and picks the candidate domains whose keys may sign. It then walks
 * the body lines into the signer and puts the finished signature fields in front of the data.
 */
#include "relay/message_signer.h"

#include "accounts/mail_address.h"
#include "mailauth/dkim_key_store.h"
#include "mailauth/dkim_signer.h"
#include "relay/queue_message.h"

CMessageSigner::CMessageSigner(const SRelaySettings& settings, LogSink log)
    : m_settings(settings), m_log(std::move(log))
{
}

QString CMessageSigner::AuthorDomain(const QByteArray& from, const QString& sender)
{
    // A From value wins even when the envelope sender names another domain; only a message without
    // From falls back to the sender.
    if (!from.isEmpty())
        return QString::fromUtf8(GetAddressDomain(from)).toLower();
    return sender.isEmpty() ? QString() : GetAddressDomain(sender).toLower();
}

void CMessageSigner::Sign(SQueueMessage& message, qint64 now) const
{
    if (m_settings.dkimKeyFolder.isEmpty())
        return;
    // The data's lines as the recipient gets them: each ends with CR LF, the final "." is the
    // end of the data, and a line that begins with "." had one more put in front.
    QByteArrayView data(message.data);
    // Only the view loses the final "." here: the CR LF before it stays as the end of the last
    // body line, and message.data keeps its terminator.
    if (data.endsWith("\r\n."))
        data.chop(1);
    CHeaderFieldReader header;
    qsizetype start = 0;
    qsizetype bodyStart = data.size();
    while (start < data.size()) {
        const qsizetype end = data.indexOf("\r\n", start);
        const qsizetype lineEnd = end < 0 ? data.size() : end;
        QByteArrayView line = data.sliced(start, lineEnd - start);
        start = end < 0 ? data.size() : end + 2;
        if (line.startsWith('.'))
            line = line.sliced(1);
        // When the reader refuses a line, that line ends the header and is hashed as neither
        // header nor body; the body starts after it. A header that never ends leaves bodyStart at
        // the data's end, so the body is empty.
        if (!header.AddLine(line)) {
            bodyStart = start;
            break;
        }
    }

    QByteArray from;
    for (const SHeaderField& field : header.Fields()) {
        if (field.name.compare("From", Qt::CaseInsensitive) == 0) {
            // The field text holds its own name, so the value starts after the first colon; a text
            // without a colon is taken whole, since indexOf gives -1.
            from = field.text.mid(field.text.indexOf(':') + 1);
            break;
        }
    }
    const QString domain = AuthorDomain(from, message.sender);
    QStringList candidates;
    // Example: with the HELO name "mail.example.com", that name is tried first, then "example.com"
    // when it is a local domain. The first candidate that has keys signs.
    if (IsLocalDomain(domain, m_settings.localDomains) || domain == m_settings.heloName.toLower())
        candidates.append(domain);
    if (domain == m_settings.heloName.toLower() && domain.contains(u'.')) {
        const QString parent = domain.mid(domain.indexOf(u'.') + 1);
        if (IsLocalDomain(parent, m_settings.localDomains))
            candidates.append(parent);
    }
    const CDkimKeyStore store(m_settings.dkimKeyFolder);
    QList<SDkimSigningKey> keys;
    for (const QString& candidate : candidates) {
        QStringList errors;
        keys = store.SigningKeys(candidate, &errors);
        if (!errors.isEmpty()) {
            // One unreadable key leaves the message unsigned rather than half signed.
            m_log(kLogError, QStringLiteral("ERROR: ") + errors.first() + QStringLiteral("; the message goes unsigned."));
            return;
        }
        if (!keys.isEmpty())
            break;
    }
    if (keys.isEmpty())
        return;

    CDkimSigner signer(keys, now);
    // The same un-stuffing as in the header walk, so the body hash sees the lines as the recipient
    // gets them.
    for (start = bodyStart; start < data.size();) {
        const qsizetype end = data.indexOf("\r\n", start);
        const qsizetype lineEnd = end < 0 ? data.size() : end;
        QByteArrayView line = data.sliced(start, lineEnd - start);
        start = end < 0 ? data.size() : end + 2;
        if (line.startsWith('.'))
            line = line.sliced(1);
        signer.AddBodyLine(line);
    }
    const QByteArray signatures = signer.Finish(header.Fields());
    if (signatures.isEmpty()) {
        m_log(kLogError, QStringLiteral("ERROR: DKIM signing failed for %1; the message goes unsigned.").arg(domain));
        return;
    }
    // Prepending puts the signatures ahead of every header field; the rest of the data stays
    // dot-stuffed as it was read.
    message.data.prepend(signatures);
    for (const SDkimSigningKey& key : keys) {
        m_log(kLogTrace, QStringLiteral("DKIM signature added: d=%1 s=%2 a=%3")
                             .arg(QString::fromLatin1(key.domain), QString::fromLatin1(key.selector),
                                  QString::fromLatin1(DkimAlgorithmName(key.key.Algorithm()))));
    }
}
