/*
 * Runs SPF through CSpfCheck and DMARC through CheckDmarc on the same resolver, then folds their
 * results, together with the DKIM results handed in, into one verdict. AuthenticationResultsField
 * only formats the verdict that CheckMessage returns. HeaderFieldValues supplies the From: values
 * DMARC needs. The two helpers keep reason texts and property values from breaking the field's
 * syntax.
 */
#include "mailauth/message_checks.h"

#include "mailauth/spf_check.h"

namespace {

// A property value of RFC 8601 2.2: a plain value, or quoted when it holds anything else.
QByteArray PropertyValue(const QByteArray& value)
{
    for (char c : value) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || c == '.' || c == '-' || c == '_' || c == '@' || c == '+';
        if (!plain) {
            QByteArray quoted = value;
            quoted.replace('\\', "\\\\").replace('"', "\\\"");
            return '"' + quoted + '"';
        }
    }
    return value.isEmpty() ? QByteArray("\"\"") : value;
}

QByteArray Comment(const QByteArray& text)
{
    QByteArray clean;
    for (char c : text) {
        // Dropping parentheses and backslashes keeps the reason from closing or escaping the
        // comment, and dropping CR and LF keeps it on one line; the text is also cut to 200 bytes.
        if (c == '(' || c == ')' || c == '\\' || c == '\r' || c == '\n')
            continue;
        clean += c;
    }
    return clean.isEmpty() ? QByteArray() : " (" + clean.left(200) + ")";
}

}  // namespace

QList<QByteArray> HeaderFieldValues(const QByteArray& header, const QByteArray& name)
{
    QList<QByteArray> values;
    const QByteArray prefix = name.toLower() + ':';
    QByteArray current;
    bool inField = false;
    for (const QByteArray& rawLine : header.split('\n')) {
        QByteArray line = rawLine;
        if (line.endsWith('\r'))
            line.chop(1);
        // A line that starts with a blank or tab continues the field before it and is appended
        // with its leading whitespace, so "From: a\r\n\tb" gives "a\tb". Continuations of other
        // fields are dropped.
        if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            if (inField)
                current += line;
            continue;
        }
        if (inField)
            values.append(current.trimmed());
        // The name must be followed directly by ':', in any letter case; "From :" with a blank
        // before the colon is not matched.
        inField = line.size() >= prefix.size() && line.left(prefix.size()).toLower() == prefix;
        current = inField ? line.mid(prefix.size()) : QByteArray();
    }
    if (inField)
        values.append(current.trimmed());
    return values;
}

SMessageVerdict CheckMessage(const SMessageFacts& facts, IDnsResolver& resolver,
                             const CPublicSuffixList& suffixes, bool deferOnTempError)
{
    SMessageVerdict verdict;
    verdict.dkim = facts.dkim;

    SSpfRequest spf;
    spf.client = facts.client;
    spf.mailFrom = facts.mailFrom;
    spf.helo = facts.helo;
    spf.receiver = facts.hostName;
    spf.timestamp = facts.nowSeconds;
    verdict.spf = CSpfCheck(resolver).Check(spf);
    // With the null sender, SPF went by the HELO name, and the field then reports smtp.helo
    // instead of smtp.mailfrom.
    verdict.spfOfHelo = facts.mailFrom.isEmpty();

    const QList<QByteArray> from = HeaderFieldValues(facts.header, "From");
    if (from.size() == 1)
        verdict.fromDomain = FromHeaderDomain(from.first());
    if (from.size() > 1) {
        // Several From: fields name no single author whose policy could apply (RFC 7489 6.6.1).
        verdict.dmarc.result = EDmarcResult::PermError;
        verdict.dmarc.reason = "more than one From: field";
    } else {
        SDmarcRequest dmarc;
        dmarc.fromDomain = verdict.fromDomain;
        dmarc.spf = verdict.spf.result;
        dmarc.spfDomain = verdict.spf.domain;
        dmarc.dkim = facts.dkim;
        dmarc.sample = facts.sample;
        verdict.dmarc = CheckDmarc(dmarc, resolver, suffixes);
    }

    // DMARC's action wins over DNS trouble: a temperror defers only when DMARC asks for neither
    // reject nor quarantine.
    if (verdict.dmarc.action == SDmarcRecord::EPolicy::Reject)
        verdict.action = EMessageAction::Reject;
    else if (verdict.dmarc.action == SDmarcRecord::EPolicy::Quarantine)
        verdict.action = EMessageAction::Junk;
    else if (deferOnTempError && verdict.HasTempError())
        verdict.action = EMessageAction::Defer;
    return verdict;
}

QByteArray AuthenticationResultsField(const QByteArray& hostName, const SMessageVerdict& verdict)
{
    QList<QByteArray> results;
    QByteArray spf = QByteArray("spf=") + SpfResultName(verdict.spf.result) + Comment(verdict.spf.reason);
    if (!verdict.spf.domain.isEmpty())
        spf += (verdict.spfOfHelo ? " smtp.helo=" : " smtp.mailfrom=") + PropertyValue(verdict.spf.domain);
    results.append(spf);
    if (verdict.dkim.isEmpty()) {
        results.append("dkim=none");
    } else {
        for (const SDmarcDkimInput& dkim : verdict.dkim) {
            // Each DKIM result gets its own line; an empty result string is written as "none".
            QByteArray line = "dkim=" + (dkim.result.isEmpty() ? QByteArray("none") : dkim.result);
            if (!dkim.domain.isEmpty())
                line += " header.d=" + PropertyValue(dkim.domain);
            if (!dkim.selector.isEmpty())
                line += " header.s=" + PropertyValue(dkim.selector);
            results.append(line);
        }
    }
    QByteArray dmarc = QByteArray("dmarc=") + DmarcResultName(verdict.dmarc.result);
    if (!verdict.dmarc.policy.isEmpty())
        dmarc += " (p=" + verdict.dmarc.policy + ")";
    if (!verdict.fromDomain.isEmpty())
        dmarc += " header.from=" + PropertyValue(verdict.fromDomain);
    results.append(dmarc);
    // Results are joined by ";" plus CR LF and a tab, giving one folded line per method, and the
    // field ends with CR LF.
    return "Authentication-Results: " + hostName + ";\r\n\t" + results.join(";\r\n\t") + "\r\n";
}
