/*
 * Identifies which envelope key a spool file line begins with. Matching ignores ASCII letter case,
 * and the key's value is returned as a view into the caller's line.
 */
#include "accounts/mail_format.h"

#include <QByteArray>

namespace {
bool StartsWithKey(QByteArrayView line, QByteArrayView key)
{
    // The length check comes first because first() needs at least key.size() bytes.
    return line.size() >= key.size()
        && line.first(key.size()).compare(key, Qt::CaseInsensitive) == 0;
}
} // namespace

EEnvelopeKey EnvelopeKeyOf(QByteArrayView line, QByteArrayView* value)
{
    const struct {
        QByteArrayView key;
        EEnvelopeKey kind;
    } keys[] = {
        {kEnvelopeSenderKey, EEnvelopeKey::Sender},
        {kEnvelopeReceiverKey, EEnvelopeKey::Receiver},
        {kEnvelopeFolderKey, EEnvelopeKey::Folder},
    };
    for (const auto& k : keys) {
        if (StartsWithKey(line, k.key)) {
            if (value)
                *value = line.sliced(k.key.size());
            return k.kind;
        }
    }
    return EEnvelopeKey::None;
}
