// An SPF record read into its terms (RFC 7208 4.6, 5, 6), before any DNS question: a record
// with a syntax error anywhere is a permerror as a whole (4.6). Pure; any thread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include "mailauth/spf_result.h"

struct SSpfDirective
{
    enum class EKind { All, Include, A, Mx, Ptr, Ip4, Ip6, Exists };
    EKind kind = EKind::All;
    ESpfResult qualifier = ESpfResult::Pass;  // the result when it matches
    QByteArray targetDomain;    // include, a, mx, ptr, exists (empty: the current domain)
    QHostAddress network;     // ip4, ip6
    int ip4Prefix = 32;       // ip4, a, mx
    int ip6Prefix = 128;      // ip6, a, mx
    QByteArray text;          // the term as written, for the log
};

struct SSpfRecord
{
    QList<SSpfDirective> directives;
    QByteArray redirect;   // empty: none
    QByteArray exp;        // empty: none
};

// True when `txt` is an SPF record: "v=spf1" alone or followed by a space (RFC 7208 4.5).
bool IsSpfRecord(const QByteArray& txt);

// Reads a record; false with `error` set for a syntax error.
bool ParseSpfRecord(const QByteArray& txt, SSpfRecord* record, QByteArray* error);
