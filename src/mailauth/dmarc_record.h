// A DMARC policy record (RFC 7489 6.3), read from its TXT text. Pure; any thread.
#pragma once

#include <QByteArray>

struct SDmarcRecord
{
    enum class EPolicy { None, Quarantine, Reject };
    EPolicy policy = EPolicy::None;           // p
    EPolicy subdomainPolicy = EPolicy::None;  // sp (p when absent)
    bool strictDkim = false;                  // adkim=s
    bool strictSpf = false;                   // aspf=s
    int percent = 100;                        // pct
};

// True when the TXT text starts with "v=DMARC1" as its first tag (6.6.3).
bool IsDmarcRecord(const QByteArray& txt);

// Reads a record; false when it must be ignored (no valid p and no rua to fall back on, 6.6.3).
// A record with a bad p or sp but a rua tag is read as p=none.
bool ParseDmarcRecord(const QByteArray& txt, SDmarcRecord* record);

const char* DmarcPolicyName(SDmarcRecord::EPolicy policy);
