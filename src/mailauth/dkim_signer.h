// Signing a message with DKIM (RFC 6376 5, RFC 8463): one DKIM-Signature field per key, all
// with c=relaxed/relaxed and without l=. The body is hashed line by line while the message
// passes, the header fields are signed at the end.
//
// Thread use: a signer belongs to one thread; the keys may be shared.
#pragma once

#include "mailauth/dkim_canon.h"
#include "mailauth/dkim_fields.h"
#include "mailauth/dkim_key.h"

#include <QList>

struct SDkimSigningKey
{
    QByteArray domain;    // d=
    QByteArray selector;  // s=
    CDkimPrivateKey key;
};

// The header hash input (RFC 6376 3.7): the fields `names` chooses (SelectSignedFields), each
// in canonical form, then the signature field itself in canonical form without its final
// CR LF. `signatureField` is the whole DKIM-Signature field with an empty b= value.
QByteArray DkimHeaderHashInput(const QList<SHeaderField>& fields, const QList<QByteArray>& names,
                               QByteArrayView signatureField, EDkimCanon canon);

// The signature field's text with the value of its b= tag removed (RFC 6376 3.7).
QByteArray WithEmptySignatureValue(QByteArrayView signatureField);

class CDkimSigner
{
public:
    // `time`: the t= value (seconds since 1970).
    CDkimSigner(QList<SDkimSigningKey> keys, qint64 time);

    // One body line as the recipient gets it, without its CR LF (after the header's empty line).
    void AddBodyLine(QByteArrayView line) { m_body.AddLine(line); }

    // The DKIM-Signature fields for the message with the header `fields`, each ended by CR LF,
    // in the order of the keys. A key that fails to sign adds nothing.
    QByteArray Finish(const QList<SHeaderField>& fields);

    // What h= lists for a header: From twice, so that no second From can be added, then each of
    // the other fields DKIM should cover, once per occurrence.
    static QList<QByteArray> SignedFieldNames(const QList<SHeaderField>& fields);

private:
    QList<SDkimSigningKey> m_keys;
    qint64 m_time;
    CDkimBodyHash m_body{EDkimCanon::Relaxed};
};
