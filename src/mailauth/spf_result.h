// The result of an SPF check (RFC 7208 2.6) with the reason behind it, as the SMTP session
// logs it and writes it into the Authentication-Results header.
#pragma once

#include <QByteArray>

enum class ESpfResult { None, Neutral, Pass, Fail, SoftFail, TempError, PermError };

struct SSpfOutcome
{
    ESpfResult result = ESpfResult::None;
    QByteArray domain;       // the domain checked (the MAIL FROM domain or the HELO name)
    QByteArray reason;       // for the log: the mechanism that matched or what went wrong
    QByteArray explanation;  // a failing domain's "exp" text, expanded (empty without one)
};

// "pass", "fail", ... as RFC 8601 and RFC 7208 write them.
const char* SpfResultName(ESpfResult result);
