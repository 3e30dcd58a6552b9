/*
 * Decides the DMARC result of a message from its From: domain and its SPF and DKIM results.
 * CheckDmarc finds the record at _dmarc of the From: domain and, failing that, of its
 * organisational domain. It then looks for an SPF pass, and after that a DKIM pass, whose domain
 * is aligned with From:. With neither, DNS trouble gives TempError, and otherwise Fail with the
 * policy to apply, lowered outside pct. FromHeaderDomain and AddressOf extract the domain that
 * goes into the request.
 */
#include "mailauth/dmarc_check.h"

#include "mailauth/dns_resolver.h"
#include "mailauth/public_suffix_list.h"

namespace {

using EPolicy = SDmarcRecord::EPolicy;
using EStatus = SDnsAnswer::EStatus;

// A DNS temporary error is kept apart from the absence of a record, because only the absence
// allows the fallback lookup.
enum class EFound { Record, NoRecord, TempError };

// The one DMARC record at _dmarc.DOMAIN (6.6.3); none or more than one is no record.
EFound FindRecord(const QByteArray& domain, IDnsResolver& resolver, SDmarcRecord* record)
{
    const SDnsAnswer answer = resolver.Query("_dmarc." + domain, EDnsType::TXT);
    if (answer.status == EStatus::TempError)
        return EFound::TempError;
    QList<QByteArray> records;
    for (const QByteArray& txt : answer.records) {
        if (IsDmarcRecord(txt))
            records.append(txt);
    }
    // TXT records that are not DMARC are ignored; two DMARC records, or one that does not parse,
    // count as none.
    if (records.size() != 1 || !ParseDmarcRecord(records.first(), record))
        return EFound::NoRecord;
    return EFound::Record;
}

bool Aligned(const QByteArray& domain, const QByteArray& fromDomain, bool strict,
             const CPublicSuffixList& suffixes)
{
    const QByteArray a = domain.toLower();
    const QByteArray b = fromDomain.toLower();
    // A missing domain, such as an empty spfDomain, is never aligned.
    if (a.isEmpty())
        return false;
    if (strict)
        return a == b;
    // Relaxed alignment compares organisational domains: mail.example.org aligns with example.org.
    return suffixes.OrganizationalDomain(a) == suffixes.OrganizationalDomain(b);
}

// The address part of a header value: inside the last <...>, else the text without comments.
QByteArray AddressOf(QByteArray value)
{
    const qsizetype open = value.lastIndexOf('<');
    if (open >= 0) {
        const qsizetype close = value.indexOf('>', open);
        return value.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
    }
    QByteArray out;
    int depth = 0;
    for (char c : value) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return out.trimmed();
}

}  // namespace

QByteArray FromHeaderDomain(const QByteArray& value)
{
    // More than one address (a comma outside quotes and angle brackets) has no single domain
    // to check (6.6.1).
    bool quoted = false;
    int angle = 0;
    for (char c : value) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '<')
            ++angle;
        else if (!quoted && c == '>' && angle > 0)
            --angle;
        else if (!quoted && angle == 0 && c == ',')
            return QByteArray();
    }
    const QByteArray address = AddressOf(value);
    const qsizetype at = address.lastIndexOf('@');
    if (at < 0)
        return QByteArray();
    QByteArray domain = address.mid(at + 1).trimmed().toLower();
    // A trailing root dot is removed, so "example.org." and "example.org" compare equal.
    if (domain.endsWith('.'))
        domain.chop(1);
    if (domain.isEmpty() || domain.contains(' ') || domain.startsWith('['))
        return QByteArray();
    return domain;
}

SDmarcOutcome CheckDmarc(const SDmarcRequest& request, IDnsResolver& resolver,
                         const CPublicSuffixList& suffixes)
{
    SDmarcOutcome outcome;
    const QByteArray from = request.fromDomain.toLower();
    if (from.isEmpty()) {
        outcome.reason = "no single From: domain";
        return outcome;
    }
    SDmarcRecord record;
    bool atOrganisation = false;
    EFound found = FindRecord(from, resolver, &record);
    const QByteArray organisation = suffixes.OrganizationalDomain(from);
    // Only a missing record leads to the organisational domain, and only when it differs from the
    // From: domain. A TempError there stops the check.
    if (found == EFound::NoRecord && organisation != from) {
        found = FindRecord(organisation, resolver, &record);
        atOrganisation = true;
    }
    if (found == EFound::TempError) {
        outcome.result = EDmarcResult::TempError;
        outcome.reason = "DNS error on the DMARC record of " + from;
        return outcome;
    }
    if (found == EFound::NoRecord) {
        outcome.reason = "no DMARC record for " + from;
        return outcome;
    }
    // A record found at the organisational domain applies its sp= policy.
    const EPolicy asked = atOrganisation ? record.subdomainPolicy : record.policy;
    outcome.policy = DmarcPolicyName(asked);

    // Pass when SPF or one DKIM signature passes for a domain aligned with From: (3.1, 4.2).
    if (request.spf == ESpfResult::Pass
        && Aligned(request.spfDomain, from, record.strictSpf, suffixes)) {
        outcome.result = EDmarcResult::Pass;
        outcome.reason = "SPF of " + request.spfDomain + " aligned with " + from;
        return outcome;
    }
    // A temporary error from SPF or from any DKIM signature, aligned or not, is remembered. It
    // matters only when no aligned pass is found.
    bool tempError = request.spf == ESpfResult::TempError;
    for (const SDmarcDkimInput& dkim : request.dkim) {
        if (dkim.Pass() && Aligned(dkim.domain, from, record.strictDkim, suffixes)) {
            outcome.result = EDmarcResult::Pass;
            outcome.reason = "DKIM of " + dkim.domain + " aligned with " + from;
            return outcome;
        }
        tempError = tempError || dkim.TempError();
    }
    // DNS trouble on the way is no proof of a forgery: nothing is applied (try again later).
    if (tempError) {
        outcome.result = EDmarcResult::TempError;
        outcome.reason = "no aligned pass for " + from + ", with DNS errors on the way";
        return outcome;
    }
    outcome.result = EDmarcResult::Fail;
    outcome.reason = "no aligned SPF or DKIM pass for " + from;
    outcome.action = asked;
    // pct (6.6.4): outside the sampled share a policy is applied one step lower.
    if (request.sample >= record.percent) {
        // Reject becomes quarantine, and quarantine becomes none.
        outcome.action = asked == EPolicy::Reject ? EPolicy::Quarantine : EPolicy::None;
        outcome.reason += " (outside pct=" + QByteArray::number(record.percent) + ")";
    }
    return outcome;
}

const char* DmarcResultName(EDmarcResult result)
{
    switch (result) {
    case EDmarcResult::None: return "none";
    case EDmarcResult::Pass: return "pass";
    case EDmarcResult::Fail: return "fail";
    case EDmarcResult::TempError: return "temperror";
    case EDmarcResult::PermError: return "permerror";
    }
    return "none";
}
