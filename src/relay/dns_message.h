// The DNS message format of RFC 1035 as the relay's resolver uses it: building the query
// datagram and decoding a response into records whose data is already turned into text.
//
// Thread use: plain values and pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct SDnsQuestion
{
    QString name;
    quint16 type = 0;
    quint16 qclass = 0;
};

struct SDnsRecord
{
    QString name;        // owner name, without the final dot
    quint16 type = 0;
    quint16 rclass = 0;
    quint32 ttl = 0;
    quint16 rdlength = 0;
    QString data;        // the record data as text (see CDnsMessage::Decode)
    // TXT: the record's character-strings joined without anything between them, raw bytes;
    // SRV: "PRIORITY WEIGHT PORT TARGET" (the target "." when it is the root); empty for the
    // other types.
    QByteArray value;
};

class CDnsMessage
{
public:
    static constexpr quint16 kFlagRecursionDesired = 0x0100;
    static constexpr quint16 kFlagAuthoritative = 0x0400;
    static constexpr quint16 kFlagTruncated = 0x0200;
    static constexpr quint16 kTypeMx = 15;
    static constexpr quint16 kTypeTxt = 16;
    static constexpr quint16 kTypeSrv = 33;
    static constexpr quint16 kClassIn = 1;
    static constexpr int kMaxLabel = 63;
    static constexpr int kMaxName = 255;

    // Builds the query for the MX records of `domain` with the given id, recursion desired.
    // The name is taken as it stands: every '.' and the end of the text close a label; nothing
    // is validated or changed beyond that, except that a trailing '.' (the root) adds no label. False (and `packet` empty) when a label would exceed
    // 63 characters or the name 255.
    static bool BuildMxQuery(quint16 id, const QByteArray& domain, QByteArray& packet);
    // The same for the records of any `type` (class IN).
    static bool BuildQuery(quint16 id, const QByteArray& domain, quint16 type, QByteArray& packet);

    // Decodes a response. Never reads outside `datagram` and never loops for ever: a record
    // that runs past the end, a name over 255 characters or a chain of compression pointers
    // that does not end stops the decoding there, keeps what was read completely before it,
    // and leaves `complete` false. The header counts are those the datagram states.
    //
    // Data text by type: A "%u.%u.%u.%u"; AAAA eight lower-case hexadecimal groups joined by
    // ':' without shortening; NS, MD, MF, CNAME, MB, MG, MR, PTR the name; MX "%02u %s" with
    // the preference and the exchange; any other type "Unsupported" (TXT and SRV also fill
    // SDnsRecord::value).
    static CDnsMessage Decode(const QByteArray& datagram);

    quint16 id = 0;
    quint16 flags = 0;
    quint16 qdcount = 0;
    quint16 ancount = 0;
    quint16 nscount = 0;
    quint16 arcount = 0;
    QList<SDnsQuestion> questions;
    QList<SDnsRecord> answers;
    QList<SDnsRecord> authority;
    QList<SDnsRecord> additional;
    bool complete = false;

    int Rcode() const { return flags & 0x000F; }
    bool IsAuthoritative() const { return flags & kFlagAuthoritative; }
    bool IsTruncated() const { return flags & kFlagTruncated; }
};
