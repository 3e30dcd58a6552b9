// Checking the DKIM signatures of a message (RFC 6376 6, RFC 8463, RFC 8301): each of the
// first five DKIM-Signature fields gets a result with its domain and, unless it passed, the
// reason. The body is hashed line by line while the message passes; the keys are asked of the
// DNS at the end. DMARC takes the results with their d= domains.
//
// Thread use: a verifier belongs to one thread and asks the resolver on that thread.
#pragma once

#include "mailauth/dkim_canon.h"
#include "mailauth/dkim_fields.h"
#include "mailauth/dkim_key.h"

#include <QList>
#include <QString>

#include <memory>

class IDnsResolver;

enum class EDkimResult { Pass, Fail, Neutral, TempError, PermError };

// "pass", "fail", "neutral", "temperror", "permerror" (RFC 8601 2.7.1).
QByteArray DkimResultName(EDkimResult result);

struct SDkimSignatureResult
{
    EDkimResult result = EDkimResult::PermError;
    QByteArray domain;     // d=, in lower case; empty when the field had none
    QByteArray selector;   // s=
    QByteArray identity;   // i=, or "@" and d= without one
    QByteArray algorithm;  // a= as written
    QString reason;        // why it did not pass ("body hash did not verify", "key revoked", ...)
};

class CDkimVerifier
{
public:
    static constexpr int kMaxSignatures = 5;

    // `now`: seconds since 1970, for the x= expiry.
    explicit CDkimVerifier(qint64 now);
    ~CDkimVerifier();

    // One line of the message (header, the empty line, body) as received, without its CR LF.
    void AddLine(QByteArrayView line);
    // The results, one per signature in header order (at most five); empty for a message
    // without signatures. Asks `resolver` for each key. Call once, after the last line.
    QList<SDkimSignatureResult> Finish(IDnsResolver& resolver);

private:
    struct SPending;
    void StartSignatures();
    void CheckKey(SPending& pending, IDnsResolver& resolver) const;

    qint64 m_now;
    CHeaderFieldReader m_header;
    std::vector<std::unique_ptr<SPending>> m_pending;
};

// The results for a whole message in memory (lines ended by CR LF or LF).
QList<SDkimSignatureResult> VerifyDkim(QByteArrayView message, IDnsResolver& resolver, qint64 now);
