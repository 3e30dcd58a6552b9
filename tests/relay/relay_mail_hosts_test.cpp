// Where the relay finds the mail hosts of a domain, and in which order it tries them.
#include "relay/mail_host_table.h"

#include <gtest/gtest.h>

namespace {
struct SAnswerCase
{
    const char* name;
    QStringList records;
    int responseCode;
    QStringList hosts;
};

class HostsFromAnswerTest : public ::testing::TestWithParam<SAnswerCase>
{
};

TEST_P(HostsFromAnswerTest, OrdersHosts)
{
    EXPECT_EQ(CMailHostTable::HostsFromAnswer(QStringLiteral("far.test"), GetParam().records,
                                              GetParam().responseCode),
              GetParam().hosts);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostsFromAnswerTest,
    ::testing::Values(
        SAnswerCase{"LowestPreferenceFirst", {"20 b.far.test", "10 a.far.test", "100 c.far.test"}, 0,
                    {"a.far.test", "b.far.test", "c.far.test"}},
        SAnswerCase{"EqualPreferencesKeepOrder", {"10 x.test", "05 y.test", "10 w.test"}, 0,
                    {"y.test", "x.test", "w.test"}},
        SAnswerCase{"CnameIsNoHost", {"alias.far.test", "10 mx.alias.test"}, 0, {"mx.alias.test"}},
        SAnswerCase{"ImplicitMx", {}, 0, {"far.test"}},
        SAnswerCase{"ImplicitMxBesideOtherRecords", {"Unsupported"}, 0, {"far.test"}},
        SAnswerCase{"NoSuchDomain", {}, 3, {}},
        SAnswerCase{"ServerFailure", {}, 2, {}},
        SAnswerCase{"NoAnswer", {}, -1, {}},
        SAnswerCase{"NullMx", {"00 "}, 0, {}}),
    [](const ::testing::TestParamInfo<SAnswerCase>& info) { return info.param.name; });

TEST(MailHostTable, PredefinedThenStarThenCacheThenDns)
{
    QStringList asked;
    CMailHostTable table([&asked](const QString& domain) {
        asked.append(domain);
        SMxAnswer answer;
        answer.started = true;
        if (domain != QLatin1String("gone.test"))
            answer.records = {QStringLiteral("10 mx.") + domain};
        else
            answer.responseCode = 3;
        return answer;
    });
    QStringList hosts;
    QString failure;

    // Without "*": a predefined domain (its key read in lower case), then DNS, cached.
    table.LoadPredefined({QStringLiteral("Fixed.TEST|smart.host:2525|ignored")});
    ASSERT_TRUE(table.LookupMailHosts(QStringLiteral("fixed.test"), &hosts, &failure));
    EXPECT_EQ(hosts, QStringList{QStringLiteral("smart.host:2525")});
    ASSERT_TRUE(table.LookupMailHosts(QStringLiteral("far.test"), &hosts, &failure));
    ASSERT_TRUE(table.LookupMailHosts(QStringLiteral("far.test"), &hosts, &failure));
    EXPECT_EQ(hosts, QStringList{QStringLiteral("mx.far.test")});
    EXPECT_EQ(asked, QStringList{QStringLiteral("far.test")});

    // A failed lookup is not kept: the next recipient asks again.
    EXPECT_FALSE(table.LookupMailHosts(QStringLiteral("gone.test"), &hosts, &failure));
    EXPECT_EQ(failure, QStringLiteral("DNS Lookup for 'gone.test' failed!"));
    EXPECT_FALSE(table.LookupMailHosts(QStringLiteral("gone.test"), &hosts, &failure));
    EXPECT_EQ(asked.count(QStringLiteral("gone.test")), 2);

    // "*" comes before the answers already found.
    table.LoadPredefined({QStringLiteral("*|catch.all")});
    ASSERT_TRUE(table.LookupMailHosts(QStringLiteral("far.test"), &hosts, &failure));
    EXPECT_EQ(hosts, QStringList{QStringLiteral("catch.all")});
    ASSERT_TRUE(table.LookupMailHosts(QStringLiteral("fixed.test"), &hosts, &failure));
    EXPECT_EQ(hosts, QStringList{QStringLiteral("smart.host:2525")});
    EXPECT_EQ(asked.size(), 3);
}

TEST(MailHostTable, LookupFailures)
{
    SMxAnswer answer;
    CMailHostTable table([&answer](const QString&) { return answer; });
    QStringList hosts;
    QString failure;

    answer.error = QStringLiteral("Unable to resolve 'nowhere'");
    EXPECT_FALSE(table.LookupMailHosts(QStringLiteral("far.test"), &hosts, &failure));
    EXPECT_EQ(failure, QStringLiteral("DNS Lookup for 'far.test' failed: Unable to resolve 'nowhere'"));

    // Started, but no answer came: nothing is known about the domain.
    answer.started = true;
    answer.error = QStringLiteral("DNS request timed out");
    EXPECT_FALSE(table.LookupMailHosts(QStringLiteral("far.test"), &hosts, &failure));
    EXPECT_EQ(failure, QStringLiteral("DNS Lookup for 'far.test' failed!"));
}

TEST(MailHostTable, SplitsPort)
{
    const struct
    {
        const char* text;
        const char* host;
        quint16 port;
    } cases[] = {
        {"mx.far.test", "mx.far.test", 25},
        {"127.0.0.1:2525", "127.0.0.1", 2525},
        {"mx.far.test:0", "mx.far.test:0", 25},
        {"mx.far.test:smtp", "mx.far.test:smtp", 25},
        {"::1", "::1", 25},
    };
    for (const auto& c : cases) {
        QString host;
        quint16 port = 0;
        SplitMailHost(QString::fromLatin1(c.text), 25, &host, &port);
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}
} // namespace
