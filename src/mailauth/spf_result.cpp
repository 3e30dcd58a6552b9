/*
 * Maps each ESpfResult to the lowercase word written in logs and headers; a value outside the
 * enumerators falls back to "none".
 */
#include "mailauth/spf_result.h"

const char* SpfResultName(ESpfResult result)
{
    switch (result) {
    case ESpfResult::None: return "none";
    case ESpfResult::Neutral: return "neutral";
    case ESpfResult::Pass: return "pass";
    case ESpfResult::Fail: return "fail";
    case ESpfResult::SoftFail: return "softfail";
    case ESpfResult::TempError: return "temperror";
    case ESpfResult::PermError: return "permerror";
    }
    return "none";
}
