/*
 * Parses DMARC TXT records. IsDmarcRecord recognises a record by its leading v=DMARC1 tag.
 * ParseDmarcRecord reads p, sp, adkim, aspf, pct and rua. An invalid or missing p falls back to a
 * default record only when rua holds a URI.
 */
#include "mailauth/dmarc_record.h"

#include <QList>

namespace {

bool ReadPolicy(const QByteArray& value, SDmarcRecord::EPolicy* policy)
{
    const QByteArray lower = value.toLower();
    if (lower == "none")
        *policy = SDmarcRecord::EPolicy::None;
    else if (lower == "quarantine")
        *policy = SDmarcRecord::EPolicy::Quarantine;
    else if (lower == "reject")
        *policy = SDmarcRecord::EPolicy::Reject;
    else
        return false;
    return true;
}

}  // namespace

bool IsDmarcRecord(const QByteArray& txt)
{
    const QByteArray first = txt.split(';').first().trimmed();
    const qsizetype equals = first.indexOf('=');
    // The version tag must come first and match exactly; only white space around it is trimmed.
    return equals > 0 && first.left(equals).trimmed() == "v" && first.mid(equals + 1).trimmed() == "DMARC1";
}

bool ParseDmarcRecord(const QByteArray& txt, SDmarcRecord* record)
{
    *record = SDmarcRecord();
    // Since the record was reset above, a false return leaves it at its defaults.
    if (!IsDmarcRecord(txt))
        return false;
    bool hasPolicy = false;
    bool hasSubdomainPolicy = false;
    bool badPolicy = false;
    bool hasRua = false;
    for (const QByteArray& tag : txt.split(';')) {
        const qsizetype equals = tag.indexOf('=');
        // Parts without '=' or without a name, such as the empty part after a final ';', are
        // skipped; unknown tags are ignored.
        if (equals <= 0)
            continue;
        const QByteArray name = tag.left(equals).trimmed().toLower();
        const QByteArray value = tag.mid(equals + 1).trimmed();
        if (name == "p") {
            hasPolicy = ReadPolicy(value, &record->policy);
            // badPolicy stays set, so one invalid p= or sp= spoils the record even when a later
            // one is valid.
            badPolicy = badPolicy || !hasPolicy;
        } else if (name == "sp") {
            hasSubdomainPolicy = ReadPolicy(value, &record->subdomainPolicy);
            badPolicy = badPolicy || !hasSubdomainPolicy;
        } else if (name == "adkim") {
            // Any value other than "s", in either case, means relaxed.
            record->strictDkim = value.toLower() == "s";
        } else if (name == "aspf") {
            record->strictSpf = value.toLower() == "s";
        } else if (name == "pct") {
            bool ok = false;
            const int percent = value.toInt(&ok);
            // A pct that is not a number or lies outside 0 to 100 leaves the default value.
            if (ok && percent >= 0 && percent <= 100)
                record->percent = percent;
        } else if (name == "rua") {
            hasRua = value.contains(':');
        }
    }
    // With a bad or missing policy but a rua URI, the record still counts, reset to its defaults.
    if (!hasPolicy || badPolicy) {
        if (!hasRua)
            return false;
        *record = SDmarcRecord();
        return true;
    }
    if (!hasSubdomainPolicy)
        record->subdomainPolicy = record->policy;
    return true;
}

const char* DmarcPolicyName(SDmarcRecord::EPolicy policy)
{
    switch (policy) {
    case SDmarcRecord::EPolicy::None: return "none";
    case SDmarcRecord::EPolicy::Quarantine: return "quarantine";
    case SDmarcRecord::EPolicy::Reject: return "reject";
    }
    return "none";
}
