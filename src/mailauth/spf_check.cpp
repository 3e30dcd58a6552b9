/*
 * Runs the SPF check_host() evaluation for one client over the IDnsResolver interface. Check sets
 * up per-check state (client address, local part, sender domain, counters) and calls CheckHost,
 * which fetches and parses the domain's single SPF record. Evaluate walks its directives through
 * Matches and follows redirect=; include recurses back into CheckHost. DNS terms and void answers
 * are counted in members shared across the whole recursion, so Check resets them first. Errors
 * travel as an SOutcome written through a pointer, with EMatch::Error telling callers to stop.
 */
#include "mailauth/spf_check.h"

#include "mailauth/dns_resolver.h"
#include "mailauth/spf_macro.h"
#include "mailauth/spf_record.h"

#include <cctype>

namespace {

using EStatus = SDnsAnswer::EStatus;

// These limits hold across the whole check, nested include and redirect included.
constexpr int kMaxDnsTerms = 10;     // RFC 7208 4.6.4
constexpr int kMaxVoidLookups = 2;
constexpr int kMaxAddressLookups = 10;

// A domain check_host() can start from (4.3): at least two labels of 1 to 63 letters, digits,
// hyphens or underscores, 253 characters at most.
bool IsCheckableDomain(QByteArray domain)
{
    // A trailing root dot is dropped first, so "example.com." passes like "example.com"; a single
    // label such as "localhost" fails.
    if (domain.endsWith('.'))
        domain.chop(1);
    if (domain.isEmpty() || domain.size() > 253)
        return false;
    const QList<QByteArray> labels = domain.split('.');
    if (labels.size() < 2)
        return false;
    for (const QByteArray& label : labels) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                return false;
        }
    }
    return true;
}

QHostAddress Unmapped(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

bool InNetwork(const QHostAddress& client, const QHostAddress& address, int ip4Prefix, int ip6Prefix)
{
    // Addresses of different families never match, so an ip6 directive cannot match an IPv4
    // client; the prefix taken is the one for the client's family.
    if (client.protocol() != address.protocol())
        return false;
    const bool v4 = client.protocol() == QAbstractSocket::IPv4Protocol;
    return client.isInSubnet(address, v4 ? ip4Prefix : ip6Prefix);
}

bool IsSameOrSubdomain(const QByteArray& name, const QByteArray& domain)
{
    // The dot in the suffix test keeps "badexample.com" from matching "example.com", while
    // "mail.example.com" matches.
    const QByteArray n = name.toLower();
    const QByteArray d = domain.toLower();
    return n == d || n.endsWith("." + d);
}

}  // namespace

SSpfOutcome CSpfCheck::Check(const SSpfRequest& request)
{
    // Every call resets the per-check state, so one object can serve check after check, though not
    // two at once.
    m_request = request;
    m_client = Unmapped(request.client);
    m_dnsTerms = 0;
    m_voidLookups = 0;
    SSpfOutcome outcome;
    // An empty reverse path is checked as postmaster@HELO (2.4); an empty local part is
    // postmaster (4.3).
    const qsizetype at = request.mailFrom.lastIndexOf('@');
    if (request.mailFrom.isEmpty() || at < 0) {
        m_localPart = "postmaster";
        m_senderDomain = request.mailFrom.isEmpty() ? request.helo : request.mailFrom;
    } else {
        m_localPart = at > 0 ? request.mailFrom.left(at) : QByteArray("postmaster");
        m_senderDomain = request.mailFrom.mid(at + 1);
    }
    if (m_senderDomain.endsWith('.'))
        m_senderDomain.chop(1);
    outcome.domain = m_senderDomain;
    // An uncheckable domain leaves result at its default None.
    if (!IsCheckableDomain(m_senderDomain)) {
        outcome.reason = "no valid domain to check";
        return outcome;
    }
    const SOutcome result = CheckHost(m_senderDomain);
    outcome.result = result.result;
    outcome.reason = result.reason;
    outcome.explanation = result.explanation;
    return outcome;
}

CSpfCheck::SOutcome CSpfCheck::CheckHost(const QByteArray& domain)
{
    SOutcome outcome;
    // Only a temporary DNS error stops here; a missing name or an empty answer falls through to
    // the no-record case and gives None.
    const SDnsAnswer answer = m_resolver.Query(domain, EDnsType::TXT);
    if (answer.status == EStatus::TempError) {
        outcome.result = ESpfResult::TempError;
        outcome.reason = "DNS error on the TXT of " + domain + ": " + answer.errorText;
        return outcome;
    }
    QList<QByteArray> records;
    for (const QByteArray& txt : answer.records) {
        if (IsSpfRecord(txt))
            records.append(txt);
    }
    if (records.isEmpty()) {
        outcome.reason = "no SPF record at " + domain;
        return outcome;
    }
    // Two SPF records at one domain are a permerror, not a choice between them.
    if (records.size() > 1) {
        outcome.result = ESpfResult::PermError;
        outcome.reason = "more than one SPF record at " + domain;
        return outcome;
    }
    SSpfRecord record;
    QByteArray error;
    if (!ParseSpfRecord(records.first(), &record, &error)) {
        outcome.result = ESpfResult::PermError;
        outcome.reason = "the SPF record of " + domain + " has " + error;
        return outcome;
    }
    return Evaluate(domain, record);
}

CSpfCheck::SOutcome CSpfCheck::Evaluate(const QByteArray& domain, const SSpfRecord& record)
{
    SOutcome outcome;
    // Directives are tried in order and the first match decides, its qualifier becoming the
    // result; an error in any directive ends the evaluation with that error's outcome.
    for (const SSpfDirective& directive : record.directives) {
        const EMatch match = Matches(directive, domain, &outcome);
        if (match == EMatch::Error)
            return outcome;
        if (match == EMatch::No)
            continue;
        outcome.result = directive.qualifier;
        outcome.reason = domain + " matched " + directive.text;
        // Only a fail fetches the exp= text; if building it fails, the explanation stays empty and
        // the result is unchanged.
        if (outcome.result == ESpfResult::Fail && !record.exp.isEmpty())
            outcome.explanation = Explanation(record.exp, domain);
        return outcome;
    }
    if (record.redirect.isEmpty()) {
        outcome.result = ESpfResult::Neutral;
        outcome.reason = "no mechanism of " + domain + " matched";
        return outcome;
    }
    // redirect= (6.1): the target's result is ours; a target without a record is a permerror.
    QByteArray target;
    // The redirect costs one DNS term before its target is expanded.
    if (!CountDnsTerm(&outcome) || !Target(record.redirect, domain, &target, &outcome))
        return outcome;
    if (!IsCheckableDomain(target)) {
        outcome.result = ESpfResult::PermError;
        outcome.reason = "redirect to an invalid domain " + target;
        return outcome;
    }
    // The nested check shares the counters, so the limits also cover the redirected record.
    outcome = CheckHost(target);
    if (outcome.result == ESpfResult::None) {
        outcome.result = ESpfResult::PermError;
        outcome.reason = "redirect to " + target + ", which has no SPF record";
    }
    return outcome;
}

CSpfCheck::EMatch CSpfCheck::Matches(const SSpfDirective& directive, const QByteArray& domain,
                                     SOutcome* error)
{
    using EKind = SSpfDirective::EKind;
    // all, ip4 and ip6 are decided without DNS and before any counting; every other kind costs one
    // of the ten DNS terms.
    switch (directive.kind) {
    case EKind::All:
        return EMatch::Yes;
    case EKind::Ip4:
    case EKind::Ip6:
        return InNetwork(m_client, directive.network, directive.ip4Prefix, directive.ip6Prefix)
                   ? EMatch::Yes : EMatch::No;
    default:
        break;
    }
    if (!CountDnsTerm(error))
        return EMatch::Error;
    // Without a target-domain argument, as in plain "a" or "mx", the mechanism looks at the
    // current domain.
    QByteArray target = domain;
    if (!directive.targetDomain.isEmpty() && !Target(directive.targetDomain, domain, &target, error))
        return EMatch::Error;

    switch (directive.kind) {
    case EKind::Include: {
        // include (5.2): pass matches; fail, softfail and neutral do not; temperror stays;
        // none and permerror are permerror.
        const SOutcome inner = CheckHost(target);
        switch (inner.result) {
        case ESpfResult::Pass:
            return EMatch::Yes;
        case ESpfResult::Fail:
        case ESpfResult::SoftFail:
        case ESpfResult::Neutral:
            return EMatch::No;
        case ESpfResult::TempError:
            *error = inner;
            return EMatch::Error;
        case ESpfResult::None:
        case ESpfResult::PermError:
            error->result = ESpfResult::PermError;
            error->reason = inner.result == ESpfResult::None
                                ? "include of " + target + ", which has no SPF record"
                                : inner.reason;
            return EMatch::Error;
        }
        return EMatch::No;
    }
    case EKind::A: {
        bool matched = false;
        // true makes an empty A or AAAA answer count as a void lookup.
        if (!AddressMatches(target, directive.ip4Prefix, directive.ip6Prefix, &matched, error, true))
            return EMatch::Error;
        return matched ? EMatch::Yes : EMatch::No;
    }
    case EKind::Mx: {
        const SDnsAnswer mx = m_resolver.Query(target, EDnsType::MX);
        if (mx.status == EStatus::TempError) {
            error->result = ESpfResult::TempError;
            error->reason = "DNS error on the MX of " + target + ": " + mx.errorText;
            return EMatch::Error;
        }
        // An MX answer with no records or for a nonexistent name counts toward the void limit.
        if (!CountVoid(static_cast<int>(mx.status), error))
            return EMatch::Error;
        // More than ten MX records is a permerror, not a check of the first ten.
        if (mx.records.size() > kMaxAddressLookups) {
            error->result = ESpfResult::PermError;
            error->reason = target + " has more than 10 MX records";
            return EMatch::Error;
        }
        for (const QByteArray& record : mx.records) {
            // Everything after the first space is taken as the exchange name; an empty one or the
            // root "." is skipped.
            const QByteArray exchange = record.mid(record.indexOf(' ') + 1);
            if (exchange.isEmpty() || exchange == ".")
                continue;
            bool matched = false;
            if (!AddressMatches(exchange, directive.ip4Prefix, directive.ip6Prefix, &matched, error,
                                false))
                return EMatch::Error;
            if (matched)
                return EMatch::Yes;
        }
        return EMatch::No;
    }
    case EKind::Ptr: {
        // ptr (5.5): a validated name of the client in the target domain; DNS errors only
        // make it not match.
        QList<QByteArray> names;
        if (!ValidatedNames(&names, error))
            return EMatch::Error;
        for (const QByteArray& name : names) {
            if (IsSameOrSubdomain(name, target))
                return EMatch::Yes;
        }
        return EMatch::No;
    }
    case EKind::Exists: {
        // exists (5.7): any A record, whatever the client's address family.
        const SDnsAnswer a = m_resolver.Query(target, EDnsType::A);
        if (a.status == EStatus::TempError) {
            error->result = ESpfResult::TempError;
            error->reason = "DNS error on " + target + ": " + a.errorText;
            return EMatch::Error;
        }
        if (!CountVoid(static_cast<int>(a.status), error))
            return EMatch::Error;
        return a.Found() ? EMatch::Yes : EMatch::No;
    }
    default:
        return EMatch::No;
    }
}

bool CSpfCheck::CountDnsTerm(SOutcome* error)
{
    // The counter rises before the test, so the eleventh DNS term is the first to fail.
    if (++m_dnsTerms <= kMaxDnsTerms)
        return true;
    error->result = ESpfResult::PermError;
    error->reason = "more than 10 DNS lookups";
    return false;
}

bool CSpfCheck::CountVoid(int status, SOutcome* error)
{
    const auto answer = static_cast<EStatus>(status);
    // Only NoRecords and NoSuchDomain are void; the third such answer gives a permerror.
    if (answer != EStatus::NoRecords && answer != EStatus::NoSuchDomain)
        return true;
    if (++m_voidLookups <= kMaxVoidLookups)
        return true;
    error->result = ESpfResult::PermError;
    error->reason = "more than 2 void DNS lookups";
    return false;
}

bool CSpfCheck::Target(const QByteArray& targetDomain, const QByteArray& domain, QByteArray* name,
                       SOutcome* error)
{
    QByteArray expanded;
    // The macros are expanded with the values for the current domain, then SpfTargetName trims the
    // name to DNS length.
    if (!ExpandSpfMacros(targetDomain, ESpfMacroUse::TargetDomain, Values(domain), &expanded)) {
        error->result = ESpfResult::PermError;
        error->reason = "bad macro in " + targetDomain;
        return false;
    }
    *name = SpfTargetName(expanded);
    return true;
}

SSpfMacroValues CSpfCheck::Values(const QByteArray& domain)
{
    SSpfMacroValues values;
    values.sender = m_localPart + "@" + m_senderDomain;
    values.localPart = m_localPart;
    values.senderDomain = m_senderDomain;
    values.domain = domain;
    values.ip = m_client;
    values.helo = m_request.helo;
    values.receiver = m_request.receiver;
    values.timestamp = m_request.timestamp;
    // The p value is computed only if a macro asks for it; the lambda captures this, so the values
    // must not outlive this object.
    values.validatedName = [this, domain] {
        // p (7.3): a validated name in the domain itself, else under it, else any; the
        // lookups of this rarely used macro do not count toward the limits.
        QList<QByteArray> names;
        // The counters are saved and restored around these lookups, and their errors are ignored.
        const int terms = m_dnsTerms;
        const int voids = m_voidLookups;
        SOutcome ignored;
        ValidatedNames(&names, &ignored);
        m_dnsTerms = terms;
        m_voidLookups = voids;
        for (const QByteArray& name : names) {
            if (name.toLower() == domain.toLower())
                return name;
        }
        for (const QByteArray& name : names) {
            if (IsSameOrSubdomain(name, domain))
                return name;
        }
        return names.isEmpty() ? QByteArray("unknown") : names.first();
    };
    return values;
}

bool CSpfCheck::ValidatedNames(QList<QByteArray>* names, SOutcome* error)
{
    QByteArray reverse;
    const QList<QByteArray> parts = SpfDottedAddress(m_client).split('.');
    for (auto it = parts.crbegin(); it != parts.crend(); ++it)
        reverse += *it + '.';
    const bool v4 = m_client.protocol() == QAbstractSocket::IPv4Protocol;
    reverse += v4 ? "in-addr.arpa" : "ip6.arpa";
    const SDnsAnswer ptr = m_resolver.Query(reverse, EDnsType::PTR);
    // A temporary error gives no names and no error, so ptr just fails to match.
    if (ptr.status == EStatus::TempError)
        return true;
    if (!CountVoid(static_cast<int>(ptr.status), error))
        return false;
    // Only the first 10 names are looked at (4.6.4); a DNS error skips the name (5.5).
    for (const QByteArray& name : ptr.records.mid(0, kMaxAddressLookups)) {
        const SDnsAnswer addresses = m_resolver.Query(name, v4 ? EDnsType::A : EDnsType::AAAA);
        for (const QByteArray& text : addresses.records) {
            // A name counts only when its forward lookup in the client's family returns the
            // client's own address; a failed lookup yields no records, so the name is skipped.
            if (QHostAddress(QString::fromLatin1(text)) == m_client) {
                names->append(name);
                break;
            }
        }
    }
    return true;
}

bool CSpfCheck::AddressMatches(const QByteArray& name, int ip4Prefix, int ip6Prefix,
                               bool* matched, SOutcome* error, bool countVoid)
{
    const bool v4 = m_client.protocol() == QAbstractSocket::IPv4Protocol;
    const SDnsAnswer answer = m_resolver.Query(name, v4 ? EDnsType::A : EDnsType::AAAA);
    if (answer.status == EStatus::TempError) {
        error->result = ESpfResult::TempError;
        error->reason = "DNS error on " + name + ": " + answer.errorText;
        return false;
    }
    // The caller decides whether an empty answer counts: a mechanism's own name does, each MX
    // exchange does not.
    if (countVoid && !CountVoid(static_cast<int>(answer.status), error))
        return false;
    *matched = false;
    for (const QByteArray& text : answer.records) {
        if (InNetwork(m_client, QHostAddress(QString::fromLatin1(text)), ip4Prefix, ip6Prefix)) {
            *matched = true;
            break;
        }
    }
    return true;
}

QByteArray CSpfCheck::Explanation(const QByteArray& exp, const QByteArray& domain)
{
    // exp= (6.2): one TXT record at the expanded name, itself expanded; any trouble on the
    // way leaves the explanation out.
    QByteArray name;
    SOutcome ignored;
    if (!Target(exp, domain, &name, &ignored))
        return QByteArray();
    const SDnsAnswer answer = m_resolver.Query(name, EDnsType::TXT);
    // Zero or several TXT records leave the explanation out.
    if (answer.records.size() != 1)
        return QByteArray();
    QByteArray text;
    // It is expanded as an explanation, so the c, r and t letters and spaces are allowed.
    if (!ExpandSpfMacros(answer.records.first(), ESpfMacroUse::Explanation, Values(domain), &text))
        return QByteArray();
    return text;
}
