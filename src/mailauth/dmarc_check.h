// The DMARC check of one message (RFC 7489): the policy of the From: domain or of its
// organisational domain, and whether an SPF or DKIM pass is aligned with the From: domain.
// Pure apart from the resolver; any thread, one call at a time per resolver.
#pragma once

#include "mailauth/dmarc_record.h"
#include "mailauth/spf_result.h"

#include <QByteArray>
#include <QList>

class CPublicSuffixList;
class IDnsResolver;

enum class EDmarcResult { None, Pass, Fail, TempError, PermError };

// One DKIM signature's result, as the DKIM verifier gives it.
struct SDmarcDkimInput
{
    QByteArray domain;       // the signature's d=
    QByteArray selector;     // its s=
    QByteArray result;       // "pass", "fail", "neutral", "temperror", "permerror" (RFC 8601)

    bool Pass() const { return result == "pass"; }
    bool TempError() const { return result == "temperror"; }
};

struct SDmarcRequest
{
    QByteArray fromDomain;   // the domain of the From: header's address; empty without one
    ESpfResult spf = ESpfResult::None;
    QByteArray spfDomain;    // the domain SPF checked (MAIL FROM, or HELO for the null sender)
    QList<SDmarcDkimInput> dkim;
    int sample = 0;          // 0..99, chosen at random by the caller, compared with pct
};

struct SDmarcOutcome
{
    EDmarcResult result = EDmarcResult::None;
    // What to do with the message: the record's p (sp for a subdomain) on a failure, lowered
    // one step when the message falls outside pct (6.6.4); None otherwise.
    SDmarcRecord::EPolicy action = SDmarcRecord::EPolicy::None;
    QByteArray policy;       // the policy the record asks for ("reject"), for the header
    QByteArray reason;       // for the log
};

SDmarcOutcome CheckDmarc(const SDmarcRequest& request, IDnsResolver& resolver,
                         const CPublicSuffixList& suffixes);

const char* DmarcResultName(EDmarcResult result);

// The domain of the (single) address of a From: header value ("Name <a@b.example>",
// "a@b.example (c)"), lower-cased; empty when there is none or more than one.
QByteArray FromHeaderDomain(const QByteArray& value);
