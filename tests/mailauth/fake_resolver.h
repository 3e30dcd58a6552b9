// A DNS resolver that answers from a table, for the checks' tests.
#pragma once

#include "mailauth/dns_resolver.h"

#include <QMap>
#include <utility>

class CFakeResolver : public IDnsResolver
{
public:
    // TXT records of `name`.
    void AddTxt(const QByteArray& name, const QByteArray& text)
    {
        SDnsAnswer& answer = m_answers[{name.toLower(), EDnsType::TXT}];
        answer.status = SDnsAnswer::EStatus::Found;
        answer.records.append(text);
        answer.ttl = 300;
    }
    void SetAnswer(const QByteArray& name, EDnsType type, SDnsAnswer answer)
    {
        m_answers[{name.toLower(), type}] = std::move(answer);
    }
    SDnsAnswer Query(const QByteArray& name, EDnsType type) override
    {
        ++queries;
        const auto found = m_answers.constFind({name.toLower(), type});
        if (found != m_answers.constEnd())
            return *found;
        SDnsAnswer none;
        none.status = SDnsAnswer::EStatus::NoSuchDomain;
        return none;
    }

    int queries = 0;

private:
    QMap<std::pair<QByteArray, EDnsType>, SDnsAnswer> m_answers;
};
