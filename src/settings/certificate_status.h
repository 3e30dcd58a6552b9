// Where the server's TLS certificate comes from and what it says, as the settings name it now:
// the file of "TlsCertificate", the one from the ACME authority, or the self-signed one made
// beside the settings. The console's Security page and `larkspanctl cert status` show it.
//
// Thread use: reads the files afresh at each call; any thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class CSettingsStore;

struct SCertificateStatus
{
    enum class ESource { File, Acme, SelfSigned };
    ESource source = ESource::SelfSigned;
    QString path;
    bool readable = false;    // the file holds a certificate (the fields below are set)
    QStringList names;        // its DNS names, else its common name
    QString issuer;
    QDateTime notAfter;       // UTC

    // "file", "ACME" or "self-signed".
    QString SourceText() const;
};

SCertificateStatus DescribeCertificate(const CSettingsStore& store);
