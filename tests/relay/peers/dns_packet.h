// Builds DNS datagrams byte by byte for the resolver's tests: responses that a real server
// would send and the broken ones it never would.
#pragma once

#include <QByteArray>
#include <QList>

class CDnsPacket
{
public:
    CDnsPacket& U8(int v) { m_bytes.append(char(v)); return *this; }
    CDnsPacket& U16(int v) { return U8((v >> 8) & 0xFF).U8(v & 0xFF); }
    CDnsPacket& U32(quint32 v) { return U16(int(v >> 16)).U16(int(v & 0xFFFF)); }
    CDnsPacket& Raw(const QByteArray& b) { m_bytes.append(b); return *this; }
    // Labels of a dotted name, ended by a zero byte unless a pointer follows.
    CDnsPacket& Labels(const QByteArray& name)
    {
        if (!name.isEmpty())
            for (const QByteArray& label : name.split('.'))
                U8(int(label.size())).Raw(label);
        return *this;
    }
    CDnsPacket& Name(const QByteArray& name) { return Labels(name).U8(0); }
    CDnsPacket& Pointer(int offset) { return U8(0xC0 | (offset >> 8)).U8(offset & 0xFF); }
    CDnsPacket& Header(int id, int flags, int qd, int an, int ns, int ar)
    {
        return U16(id).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
    }
    CDnsPacket& Question(const QByteArray& name) { return Name(name).U16(15).U16(1); }
    // Type, class IN, TTL, then RDLENGTH and data.
    CDnsPacket& Fixed(int type, const QByteArray& rdata)
    {
        return U16(type).U16(1).U32(3600).U16(int(rdata.size())).Raw(rdata);
    }
    CDnsPacket& Record(const QByteArray& owner, int type, const QByteArray& rdata)
    {
        return Name(owner).Fixed(type, rdata);
    }
    int Size() const { return int(m_bytes.size()); }
    const QByteArray& Bytes() const { return m_bytes; }

    static QByteArray MxData(int preference, const QByteArray& exchange)
    {
        return CDnsPacket().U16(preference).Name(exchange).Bytes();
    }
    static QByteArray NameData(const QByteArray& name) { return CDnsPacket().Name(name).Bytes(); }
    static QByteArray AData(int a, int b, int c, int d)
    {
        return CDnsPacket().U8(a).U8(b).U8(c).U8(d).Bytes();
    }

private:
    QByteArray m_bytes;
};

// One record of a response built by BuildResponse.
struct SRecordSpec
{
    QByteArray owner;
    int type;
    QByteArray rdata;
};

// A response to `query` (its id and question copied) with the given flags and sections.
inline QByteArray BuildResponse(const QByteArray& query, int flags, const QList<SRecordSpec>& answers,
                                const QList<SRecordSpec>& authority = {},
                                const QList<SRecordSpec>& additional = {}, int idDelta = 0)
{
    const int id = ((quint8(query[0]) << 8) | quint8(query[1])) + idDelta;
    CDnsPacket p;
    p.Header(id & 0xFFFF, flags, 1, int(answers.size()), int(authority.size()), int(additional.size()));
    p.Raw(query.mid(12));
    for (const auto* section : {&answers, &authority, &additional})
        for (const SRecordSpec& r : *section)
            p.Record(r.owner, r.type, r.rdata);
    return p.Bytes();
}
