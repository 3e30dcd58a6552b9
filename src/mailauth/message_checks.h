// The checks of one message from an unauthenticated, untrusted client at the end of its data:
// SPF of the envelope, the DKIM results handed in, DMARC of the From: domain, and the one
// Authentication-Results field (RFC 8601) that reports them. What to do with the message
// follows from the results and the settings. Pure apart from the resolver; any thread.
#pragma once

#include "mailauth/dmarc_check.h"
#include "mailauth/spf_result.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

class CPublicSuffixList;
class IDnsResolver;

struct SMessageFacts
{
    QHostAddress client;
    QByteArray helo;
    QByteArray mailFrom;   // the reverse path without <>; empty for the null sender
    QByteArray header;     // the message's header section, fields with their CR LF
    QByteArray hostName;   // ours: the authserv-id of the field and SPF's "r" macro
    qint64 nowSeconds = 0;
    int sample = 0;        // 0..99 at random, for DMARC's pct
    QList<SDmarcDkimInput> dkim;
};

enum class EMessageAction {
    Accept,
    Junk,     // into the recipients' Junk folders (DMARC quarantine)
    Reject,   // 550 (DMARC reject)
    Defer,    // 451 (DNS trouble, when the settings ask for it)
};

struct SMessageVerdict
{
    SSpfOutcome spf;
    bool spfOfHelo = false;   // the null sender: SPF checked the HELO name
    SDmarcOutcome dmarc;
    QByteArray fromDomain;
    QList<SDmarcDkimInput> dkim;
    EMessageAction action = EMessageAction::Accept;

    bool HasTempError() const
    {
        return spf.result == ESpfResult::TempError || dmarc.result == EDmarcResult::TempError;
    }
};

// Runs SPF and DMARC. `deferOnTempError`: DNS trouble answers 451 instead of taking the message
// with its temperror results.
SMessageVerdict CheckMessage(const SMessageFacts& facts, IDnsResolver& resolver,
                             const CPublicSuffixList& suffixes, bool deferOnTempError);

// "Authentication-Results: HOST;\r\n\tspf=...;\r\n\tdkim=...;\r\n\tdmarc=...\r\n".
QByteArray AuthenticationResultsField(const QByteArray& hostName, const SMessageVerdict& verdict);

// The unfolded values of every `name` field (any letter case) of a header section.
QList<QByteArray> HeaderFieldValues(const QByteArray& header, const QByteArray& name);
