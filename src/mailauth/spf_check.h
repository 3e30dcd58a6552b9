// The SPF check of one client (RFC 7208): check_host() over the DNS resolver interface, with
// the limits of 4.6.4 (10 terms that ask the DNS, 2 void lookups, 10 address records per mx or
// ptr). Pure apart from the resolver; one check per object at a time, on the caller's thread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include "mailauth/spf_result.h"

class IDnsResolver;
struct SSpfDirective;
struct SSpfRecord;
struct SSpfMacroValues;

struct SSpfRequest
{
    QHostAddress client;
    QByteArray mailFrom;   // the reverse path without <>; empty for the null sender
    QByteArray helo;       // the HELO/EHLO name
    QByteArray receiver;   // our host name (the "r" macro of explanations)
    qint64 timestamp = 0;  // now, seconds since 1970 (the "t" macro)
};

class CSpfCheck
{
public:
    explicit CSpfCheck(IDnsResolver& resolver) : m_resolver(resolver) {}

    // The SPF result of the MAIL FROM domain, or of the HELO name for the null sender. A
    // domain that is not a valid host name gives "none" (4.3).
    SSpfOutcome Check(const SSpfRequest& request);

private:
    struct SOutcome
    {
        ESpfResult result = ESpfResult::None;
        QByteArray reason;
        QByteArray explanation;
    };
    enum class EMatch { Yes, No, Error };

    SOutcome CheckHost(const QByteArray& domain);
    SOutcome Evaluate(const QByteArray& domain, const SSpfRecord& record);
    EMatch Matches(const SSpfDirective& directive, const QByteArray& domain, SOutcome* error);
    bool CountDnsTerm(SOutcome* error);
    bool CountVoid(int status, SOutcome* error);
    bool Target(const QByteArray& targetDomain, const QByteArray& domain, QByteArray* name,
                SOutcome* error);
    SSpfMacroValues Values(const QByteArray& domain);
    QByteArray Explanation(const QByteArray& exp, const QByteArray& domain);
    bool ValidatedNames(QList<QByteArray>* names, SOutcome* error);
    bool AddressMatches(const QByteArray& name, int ip4Prefix, int ip6Prefix, bool* matched,
                        SOutcome* error, bool countVoid);

    IDnsResolver& m_resolver;
    SSpfRequest m_request;
    QHostAddress m_client;    // an IPv4-mapped IPv6 address as IPv4
    QByteArray m_localPart;
    QByteArray m_senderDomain;
    int m_dnsTerms = 0;
    int m_voidLookups = 0;
};
