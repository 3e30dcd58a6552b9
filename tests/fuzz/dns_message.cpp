// The DNS message decoder on any datagram (truncation, compression loops, names too long,
// records that run past the end) and the MX query builder on any domain text.
//
// Properties: decoding ends and never reads outside the datagram; a decoding that says it is
// complete holds every question and record the header counts; a query is built exactly when
// no label has more than 63 characters and the name at most 255, and it decodes back to the
// domain (without a trailing dot), type MX, class IN and the id given.
#include "fuzz_support.h"

#include "relay/dns_message.h"

namespace {

bool IsEncodable(const QByteArray& domain)
{
    if (domain.size() > CDnsMessage::kMaxName)
        return false;
    for (const QByteArray& label : domain.split('.')) {
        if (label.size() > CDnsMessage::kMaxLabel)
            return false;
    }
    return true;
}

// The name a query for `domain` asks for: a trailing dot is the root and adds nothing.
QByteArray QueryName(const QByteArray& domain)
{
    return domain.endsWith('.') ? domain.chopped(1) : domain;
}

// A name whose labels all have text reads back as it was written (an empty label inside it
// would be the name's end).
bool ReadsBack(const QByteArray& name)
{
    if (name.isEmpty())
        return true;
    for (const QByteArray& label : name.split('.')) {
        if (label.isEmpty())
            return false;
    }
    return true;
}

void CheckDecode(const QByteArray& datagram)
{
    const CDnsMessage m = CDnsMessage::Decode(datagram);
    if (!m.complete)
        return;
    FUZZ_CHECK(m.questions.size() == m.qdcount && m.answers.size() == m.ancount
                   && m.authority.size() == m.nscount && m.additional.size() == m.arcount,
               QStringLiteral("complete decoding with other counts than the header's"));
    for (const QList<SDnsRecord>* section : {&m.answers, &m.authority, &m.additional}) {
        for (const SDnsRecord& r : *section)
            FUZZ_CHECK(r.name.size() <= CDnsMessage::kMaxName, r.name);
    }
}

void CheckQuery(quint16 id, const QByteArray& domain)
{
    QByteArray packet;
    const bool built = CDnsMessage::BuildMxQuery(id, domain, packet);
    FUZZ_CHECK(built == IsEncodable(domain), Escaped(domain));
    if (!built) {
        FUZZ_CHECK(packet.isEmpty(), Escaped(domain));
        return;
    }
    FUZZ_CHECK(packet.size() <= 512, Escaped(domain));
    const QByteArray name = QueryName(domain);
    if (!ReadsBack(name))
        return;
    const CDnsMessage m = CDnsMessage::Decode(packet);
    FUZZ_CHECK(m.complete && m.id == id && m.qdcount == 1 && m.questions.size() == 1,
               Escaped(domain));
    const SDnsQuestion& q = m.questions.first();
    FUZZ_CHECK(q.name.toLatin1() == name, Escaped(domain) + QStringLiteral(" read back as ")
                                                + Escaped(q.name.toLatin1()));
    FUZZ_CHECK(q.type == CDnsMessage::kTypeMx && q.qclass == CDnsMessage::kClassIn,
               Escaped(domain));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(bytes), qsizetype(size));
    CheckDecode(input);
    // The same bytes as a domain: a datagram seed that holds a name is often close to one.
    const quint16 id = size >= 2 ? quint16((bytes[0] << 8) | bytes[1]) : 1;
    CheckQuery(id, input);
    return 0;
}
