// A DNS resolver from a table, for the checks' unit tests: names (any letter case) with their
// records, names that time out, CNAMEs followed as a server would, and whole answers set for
// a name and type. Counts the questions.
#pragma once

#include "mailauth/dns_resolver.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <utility>


class CFakeResolver : public IDnsResolver
{
public:
    void Add(const QByteArray& name, EDnsType type, const QByteArray& value, qint64 ttl = 300)
    {
        Entry& entry = m_names[name.toLower()];
        entry.records[type].append(value);
        entry.ttl = ttl;
    }
    // The name exists but has no records of any type yet.
    void AddName(const QByteArray& name) { m_names[name.toLower()]; }
    void TimeOut(const QByteArray& name) { m_timeouts.insert(name.toLower()); }
    // A TXT record of `name`.
    void AddTxt(const QByteArray& name, const QByteArray& text) { Add(name, EDnsType::TXT, text); }
    // The whole answer for `name` and `type`, whatever else the table holds.
    void SetAnswer(const QByteArray& name, EDnsType type, SDnsAnswer answer)
    {
        m_answers[{name.toLower(), type}] = std::move(answer);
    }

    SDnsAnswer Query(const QByteArray& name, EDnsType type) override
    {
        ++queries;
        SDnsAnswer answer;
        QByteArray current = name.toLower();
        if (current.endsWith('.'))
            current.chop(1);
        const auto set = m_answers.constFind({current, type});
        if (set != m_answers.constEnd())
            return *set;
        for (int hop = 0; hop < 8; ++hop) {
            // A name that times out still answers for the types it lists (the RFC 7208
            // suite's TIMEOUT).
            const auto it = m_names.constFind(current);
            const bool listed = it != m_names.constEnd() && it->records.contains(type);
            if (m_timeouts.contains(current) && !listed) {
                answer.status = SDnsAnswer::EStatus::TempError;
                answer.errorText = "no answer in time";
                return answer;
            }
            if (it == m_names.constEnd()) {
                answer.status = SDnsAnswer::EStatus::NoSuchDomain;
                return answer;
            }
            if (it->records.contains(type)) {
                answer.status = SDnsAnswer::EStatus::Found;
                answer.records = it->records.value(type);
                answer.ttl = it->ttl;
                return answer;
            }
            if (type != EDnsType::CNAME && it->records.contains(EDnsType::CNAME)) {
                current = it->records.value(EDnsType::CNAME).first().toLower();
                continue;
            }
            answer.status = SDnsAnswer::EStatus::NoRecords;
            return answer;
        }
        answer.status = SDnsAnswer::EStatus::TempError;
        answer.errorText = "CNAME loop";
        return answer;
    }

    int queries = 0;

private:
    struct Entry
    {
        QHash<EDnsType, QList<QByteArray>> records;
        qint64 ttl = 300;
    };
    QHash<QByteArray, Entry> m_names;
    QMap<std::pair<QByteArray, EDnsType>, SDnsAnswer> m_answers;
    QSet<QByteArray> m_timeouts;
};
