// The RFC 7208 test suite (tests/mailauth/data, turned into JSON at build time) against the
// SPF check, each scenario's zone data served by a fake resolver.
#include "mailauth/spf_check.h"

#include "mailauth/fake_resolver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Cases whose expected result we do not give, with the reason.
const QHash<QString, QString> kKnownDifferences = {
};

// Cases whose explanation differs in letter case only, with the reason.
const QHash<QString, QString> kExplanationCase = {
    // The suite keeps the capitals of the address as its scenario writes it ("CAFE:BABE::1")
    // in the "i" macro's nibbles; we write them in lower case, as RFC 7208 7.4's own example
    // does. The DNS does not tell the two apart.
    {"v-macro-ip6", "nibbles of the i macro in lower case"},
};

QByteArray Bytes(const QJsonValue& value)
{
    return value.toString().toLatin1();
}

EDnsType TypeOf(const QString& name)
{
    static const QHash<QString, EDnsType> types = {
        {"A", EDnsType::A}, {"AAAA", EDnsType::AAAA}, {"MX", EDnsType::MX},
        {"PTR", EDnsType::PTR}, {"TXT", EDnsType::TXT}, {"CNAME", EDnsType::CNAME}};
    return types.value(name, EDnsType::NS);
}

void Load(const QJsonObject& zone, CFakeResolver* resolver)
{
    for (auto it = zone.begin(); it != zone.end(); ++it) {
        const QByteArray name = it.key().toLatin1();
        const QJsonObject entry = it.value().toObject();
        resolver->AddName(name);
        if (entry.value("timeout").toBool())
            resolver->TimeOut(name);
        for (const QJsonValue& record : entry.value("records").toArray()) {
            const QJsonObject r = record.toObject();
            resolver->Add(name, TypeOf(r.value("type").toString()), Bytes(r.value("value")));
        }
    }
}

TEST(SpfSuite, EveryCasePassesOrIsListed)
{
    QFile file(QStringLiteral(LARK_SPF_SUITE_JSON));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << LARK_SPF_SUITE_JSON;
    const QJsonArray scenarios = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_FALSE(scenarios.isEmpty());
    int cases = 0;
    for (const QJsonValue& scenarioValue : scenarios) {
        const QJsonObject scenario = scenarioValue.toObject();
        for (const QJsonValue& caseValue : scenario.value("cases").toArray()) {
            const QJsonObject test = caseValue.toObject();
            const QString name = test.value("name").toString();
            ++cases;
            if (kKnownDifferences.contains(name))
                continue;
            CFakeResolver resolver;
            Load(scenario.value("zone").toObject(), &resolver);
            SSpfRequest request;
            request.client = QHostAddress(test.value("host").toString());
            request.mailFrom = Bytes(test.value("mailfrom"));
            request.helo = Bytes(test.value("helo"));
            request.receiver = "mx.receiver.example";
            const SSpfOutcome outcome = CSpfCheck(resolver).Check(request);
            QStringList expected;
            for (const QJsonValue& result : test.value("results").toArray())
                expected.append(result.toString());
            const QString got = QString::fromLatin1(SpfResultName(outcome.result));
            EXPECT_TRUE(expected.contains(got))
                << scenario.value("description").toString().toStdString() << " / "
                << name.toStdString() << ": got " << got.toStdString() << " ("
                << outcome.reason.toStdString() << "), expected "
                << expected.join('|').toStdString();
            const QByteArray explanation = Bytes(test.value("explanation"));
            if (!explanation.isEmpty() && explanation != "DEFAULT" && got == "fail") {
                const bool anyCase = kExplanationCase.contains(name);
                EXPECT_EQ((anyCase ? outcome.explanation.toLower() : outcome.explanation).toStdString(),
                          (anyCase ? explanation.toLower() : explanation).toStdString())
                    << name.toStdString();
            }
        }
    }
    EXPECT_GT(cases, 200);
}

}  // namespace
