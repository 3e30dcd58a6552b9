/*
 * Answers the mail-authentication checks' DNS questions by running a fresh CDnsLookup for each
 * call and turning its outcome into an SDnsAnswer. A lookup that could not start, ended with an
 * error text, got no answer, got a partial answer or got a failing RCODE gives an error text, and
 * RCODE 3 gives NoSuchDomain. Otherwise only the answer records of the asked type become texts,
 * and their smallest TTL is kept.
 */
#include "relay/dns_resolver.h"

#include "relay/dns_lookup.h"

namespace {

// The record's data in the form SDnsAnswer promises for its type.
QByteArray AnswerText(const SDnsRecord& record)
{
    switch (EDnsType(record.type)) {
    case EDnsType::TXT:
    case EDnsType::SRV:
        return record.value;
    case EDnsType::MX: {
        // The relay's text pads the preference to two digits ("05 mx.example.org").
        const qsizetype space = record.data.indexOf(QLatin1Char(' '));
        // left(space).toUInt() drops the zero padding, so "05 mx.example.org" becomes "5
        // mx.example.org".
        return QByteArray::number(record.data.left(space).toUInt()) + ' '
               + record.data.mid(space + 1).toLatin1();
    }
    default:
        return record.data.toLatin1();
    }
}

}  // namespace

CDnsResolver::CDnsResolver(QString server) : m_server(std::move(server)) {}

void CDnsResolver::SetRetry(int waitMs, int sends)
{
    m_waitMs = waitMs;
    m_sends = sends;
}

SDnsAnswer CDnsResolver::Query(const QByteArray& name, EDnsType type)
{
    CDnsLookup lookup;
    lookup.SetStopSignal(m_stop);
    // While m_waitMs is zero or less, as it is until SetRetry is called, the lookup keeps its own
    // defaults of 5000 ms per datagram and 3 sends.
    if (m_waitMs > 0)
        lookup.SetRetry(m_waitMs, m_sends);
    SDnsAnswer answer;
    QStringList texts;
    const bool started = lookup.Query(m_server, QString::fromLatin1(name), quint16(type), texts);
    const int rcode = lookup.GetResponseCode();
    // The error text is checked first, because a timed-out or stopped lookup still returns true
    // and is reported by that text, whatever else it holds.
    if (!started || !lookup.GetErrorText().isEmpty()) {
        answer.errorText = lookup.GetErrorText().toUtf8();
        return answer;
    }
    if (rcode < 0) {
        answer.errorText = "no answer from the DNS server";
        return answer;
    }
    // This comes before the RCODE checks, so a partial answer that carries RCODE 3 is reported as
    // incomplete and not as NoSuchDomain.
    if (!lookup.IsAnswerWhole()) {
        answer.errorText = "incomplete DNS answer";
        return answer;
    }
    if (rcode == 3) {
        answer.status = SDnsAnswer::EStatus::NoSuchDomain;
        return answer;
    }
    if (rcode != 0) {
        answer.errorText = "DNS server answered with RCODE " + QByteArray::number(rcode);
        return answer;
    }
    // Aliases on the way come first in the answer; only the records of the type asked count.
    for (const SDnsRecord& record : lookup.GetAnswerRecords()) {
        if (record.type != quint16(type))
            continue;
        answer.records.append(AnswerText(record));
        // The first record taken sets the TTL while answer.ttl is below zero; after that only
        // smaller TTLs replace it, so TTLs of 300 then 60 leave 60.
        if (answer.ttl < 0 || qint64(record.ttl) < answer.ttl)
            answer.ttl = record.ttl;
    }
    answer.status = answer.records.isEmpty() ? SDnsAnswer::EStatus::NoRecords
                                             : SDnsAnswer::EStatus::Found;
    return answer;
}
