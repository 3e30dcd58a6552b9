// Where the relay finds the mail hosts of a domain, and in which order it tries them.
#include "relay/mail_host_table.h"
#include "relay/predefined_server.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {
// One DNS answer: each record is "preference exchange" text, responseCode is the DNS response code
// (-1 for no answer), and hosts is the expected try order.
struct SAnswerCase
{
    // Passed back as the generated test name, so it must stay a valid identifier.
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
    // The queried domain is passed in so that an empty but successful answer can fall back to the
    // domain itself as its implicit mail host.
    EXPECT_EQ(CMailHostTable::HostsFromAnswer(QStringLiteral("far.test"), GetParam().records,
                                              GetParam().responseCode),
              GetParam().hosts);
}

// The cases show the rules: preferences compare as numbers ("05" before "10"), equal preferences
// keep answer order, a record without preference is skipped, codes 2, 3 and -1 give no hosts, and
// "00 " (null MX) means the domain takes no mail.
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
        SAnswerCase{"NullMx", {"00 "}, 0, {}},
        // DNS names hosts, never ports: an exchange no host name can be is left out.
        SAnswerCase{"ExchangeWithPortIsSkipped", {"10 127.0.0.1:2526", "20 mx.far.test"}, 0,
                    {"mx.far.test"}},
        SAnswerCase{"OnlyUnusableExchanges", {"10 [::1]", "20 a b.test"}, 0, {}}),
    [](const ::testing::TestParamInfo<SAnswerCase>& info) { return info.param.name; });

// Lookups go through predefined entries, then "*", then kept answers, and only then the resolver
// callback given to the constructor.
TEST(MailHostTable, PredefinedThenStarThenCacheThenDns)
{
    QStringList asked;
    // The resolver records every domain it is asked for, so the test can count real DNS queries;
    // gone.test answers with response code 3.
    CMailHostTable table([&asked](const QString& domain) {
        asked.append(domain);
        SMxAnswer answer;
        answer.started = true;
        if (domain != QLatin1String("gone.test"))
            answer.records = {QStringLiteral("10 mx.") + domain};
        else
            answer.responseCode = 3;
        answer.ttl = 600;
        return answer;
    });

    // Without "*": a predefined domain (its key read in lower case), then DNS, kept.
    table.LoadPredefined({QStringLiteral("Fixed.TEST|smart.host:2525|me|pw")});
    EXPECT_EQ(table.LookupMailHosts(QStringLiteral("fixed.test")).hosts,
              QStringList{QStringLiteral("smart.host:2525")});
    EXPECT_EQ(table.LookupMailHosts(QStringLiteral("fixed.test")).predefined.user, QStringLiteral("me"));
    ASSERT_EQ(table.LookupMailHosts(QStringLiteral("far.test")).result, EHostLookup::Found);
    EXPECT_EQ(table.LookupMailHosts(QStringLiteral("far.test")).hosts,
              QStringList{QStringLiteral("mx.far.test")});
    // fixed.test never reached the resolver, and far.test was asked once although it was looked up
    // twice, so the second lookup used the kept answer.
    EXPECT_EQ(asked, QStringList{QStringLiteral("far.test")});

    // A failed lookup is not kept: the next recipient asks again.
    EXPECT_EQ(table.LookupMailHosts(QStringLiteral("gone.test")).failure,
              QStringLiteral("DNS Lookup for 'gone.test' failed!"));
    EXPECT_EQ(table.LookupMailHosts(QStringLiteral("gone.test")).result, EHostLookup::NoHost);
    // Two lookups of gone.test gave two queries, because failures are not kept.
    EXPECT_EQ(asked.count(QStringLiteral("gone.test")), 2);

    // "*" comes before the answers already found.
    table.LoadPredefined({QStringLiteral("*|catch.all")});
    EXPECT_EQ(table.LookupMailHosts(QStringLiteral("far.test")).hosts, QStringList{QStringLiteral("catch.all")});
    EXPECT_EQ(table.LookupMailHosts(QStringLiteral("fixed.test")).hosts,
              QStringList{QStringLiteral("smart.host:2525")});
    // The count is unchanged at 3 (far.test once, gone.test twice), so neither lookup after the
    // "*" load asked DNS.
    EXPECT_EQ(asked.size(), 3);
}

// Whether a domain without hosts takes no mail at all (the sender is told at once) or gave no
// answer now (the message waits for another try).
TEST(MailHostTable, NoHostForGoodOrForNow)
{
    struct SCase
    {
        const char* what;
        QString domain;
        SMxAnswer answer;
        EHostLookup result;
        QString status;
    };
    // started false stands for a query that never went out; error carries the resolver's text.
    const auto answer = [](bool started, QStringList records, QString error, int rcode) {
        SMxAnswer a;
        a.started = started;
        a.records = std::move(records);
        a.error = std::move(error);
        a.responseCode = rcode;
        return a;
    };
    // Permanent cases give NoHost with a 5.x.x status (a 64-character label is over the 63-octet
    // DNS limit); every failure with no usable answer gives Unavailable with 4.4.3.
    const QList<SCase> cases = {
        {"no such domain", "far.test", answer(true, {}, {}, 3), EHostLookup::NoHost, "5.1.2"},
        {"null MX", "far.test", answer(true, {"00 "}, {}, 0), EHostLookup::NoHost, "5.1.10"},
        {"label too long", QString(64, u'a') + ".test", answer(true, {}, {}, 0), EHostLookup::NoHost, "5.1.2"},
        {"no domain at all", "", answer(true, {}, {}, 0), EHostLookup::NoHost, "5.1.2"},
        {"server failure", "far.test", answer(true, {}, {}, 2), EHostLookup::Unavailable, "4.4.3"},
        {"refused", "far.test", answer(true, {}, {}, 5), EHostLookup::Unavailable, "4.4.3"},
        {"time-out", "far.test", answer(true, {}, "DNS request timed out", -1), EHostLookup::Unavailable, "4.4.3"},
        {"port closed, no answer", "far.test", answer(true, {}, {}, -1), EHostLookup::Unavailable, "4.4.3"},
        {"server unknown", "far.test", answer(false, {}, "Unable to resolve 'nowhere'", -1),
         EHostLookup::Unavailable, "4.4.3"},
    };
    for (const SCase& c : cases) {
        // A fresh table for each case, so no answer kept from an earlier case can leak into the
        // next.
        CMailHostTable table([&c](const QString&) { return c.answer; });
        const SMailHosts hosts = table.LookupMailHosts(c.domain);
        EXPECT_EQ(hosts.result, c.result) << c.what;
        EXPECT_EQ(hosts.status, c.status) << c.what;
        EXPECT_TRUE(hosts.hosts.isEmpty()) << c.what;
        // Even with no hosts, every outcome carries a reason text for the report or the log.
        EXPECT_FALSE(hosts.reason.isEmpty()) << c.what;
    }

    CMailHostTable table([](const QString&) { return SMxAnswer(); });
    // An entry with an empty server field names the domain but gives it no host: a permanent
    // 5.4.4.
    table.LoadPredefined({QStringLiteral("blackhole.test|")});
    const SMailHosts none = table.LookupMailHosts(QStringLiteral("blackhole.test"));
    EXPECT_EQ(none.result, EHostLookup::NoHost);
    EXPECT_EQ(none.status, QStringLiteral("5.4.4"));

    // A default answer has started false, so this resolver's error is appended after "failed:",
    // unlike the response-code failure above, which ends in "failed!".
    CMailHostTable unstarted([](const QString&) {
        SMxAnswer a;
        a.error = QStringLiteral("Unable to resolve 'nowhere'");
        return a;
    });
    EXPECT_EQ(unstarted.LookupMailHosts(QStringLiteral("far.test")).failure,
              QStringLiteral("DNS Lookup for 'far.test' failed: Unable to resolve 'nowhere'"));
}

// Answers are kept for their TTL, and never longer than an hour.
TEST(MailHostTable, AnswersExpire)
{
    // The time comes from the injected clock below, so expiry is tested without sleeping.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(7, 0), Qt::UTC);
    qint64 ttl = 120;
    int asked = 0;
    CMailHostTable table(
        [&](const QString& domain) {
            ++asked;
            SMxAnswer a;
            a.started = true;
            a.records = {QStringLiteral("10 mx.") + domain};
            a.ttl = ttl;
            return a;
        },
        [&now] { return now; });
    const QString far = QStringLiteral("far.test");
    table.LookupMailHosts(far);
    // 119 s is still inside the 120 s TTL; one more second reaches it and forces a new query.
    now = now.addSecs(119);
    table.LookupMailHosts(far);
    EXPECT_EQ(asked, 1);
    now = now.addSecs(1);
    table.LookupMailHosts(far);
    EXPECT_EQ(asked, 2);

    // A week-long TTL is capped at 3600 s: at 3599 s the answer is still kept, and at 3600 s it is
    // asked for again.
    ttl = 7 * 24 * 3600;
    now = now.addSecs(120);
    table.LookupMailHosts(far);
    EXPECT_EQ(asked, 3);
    now = now.addSecs(3599);
    table.LookupMailHosts(far);
    EXPECT_EQ(asked, 3);
    now = now.addSecs(1);
    table.LookupMailHosts(far);
    EXPECT_EQ(asked, 4);
}

// A trailing ":port" is split off only when it is a nonzero number; otherwise the whole text is
// the host and the default port applies, so "::1" stays whole.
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
        // 25 is the default port, used whenever no valid port is split off.
        SplitMailHost(QString::fromLatin1(c.text), 25, &host, &port);
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}
// The stored entries of predefined mail servers, from the two fields of old to all five, and
// how they show in listings.
TEST(PredefinedServer, EntriesOfTwoToFiveFields)
{
    const struct
    {
        const char* entry;
        QStringList fields;  // domain, server, user, password, fingerprint
        bool smartHost;
        const char* shown;
    } cases[] = {
        {"Office.TEST|mx.office.test", {"office.test", "mx.office.test", "", "", ""}, false,
         "Office.TEST|mx.office.test"},
        {"*| smtp.isp.test:587 ", {"*", "smtp.isp.test:587", "", "", ""}, false, "*| smtp.isp.test:587 "},
        {"a.test|smtp.isp.test:587| me ", {"a.test", "smtp.isp.test:587", "me", "", ""}, true,
         "a.test|smtp.isp.test:587| me "},
        {"a.test|smtp.isp.test:465|me@a.test| pass word ",
         {"a.test", "smtp.isp.test:465", "me@a.test", " pass word ", ""}, true,
         "a.test|smtp.isp.test:465|me@a.test|****"},
        {"a.test|smtp.isp.test|me|pw|AB:CD", {"a.test", "smtp.isp.test", "me", "pw", "AB:CD"}, true,
         "a.test|smtp.isp.test|me|****|AB:CD"},
        // A pinned certificate alone also makes the server one that is reached over TLS only.
        {"a.test|smtp.isp.test:587|||AB:CD", {"a.test", "smtp.isp.test:587", "", "", "AB:CD"}, true,
         "a.test|smtp.isp.test:587|||AB:CD"},
        {"a.test|||", {"a.test", "", "", "", ""}, false, "a.test|||"},
        {"a.test", {"a.test", "", "", "", ""}, false, "a.test"},
    };
    for (const auto& c : cases) {
        // The domain is lower-cased and the server and user are trimmed, while a password keeps
        // its spaces (" pass word ").
        const SPredefinedServer server = ParsePredefinedServer(QString::fromLatin1(c.entry));
        EXPECT_EQ((QStringList{server.domain, server.server, server.user, server.password,
                               server.fingerprint}),
                  c.fields)
            << c.entry;
        // A user or a fingerprint makes a smart host; a bare server or empty trailing fields do
        // not.
        EXPECT_EQ(server.IsSmartHost(), c.smartHost) << c.entry;
        // Only a non-empty password field is masked as "****"; everything else, spaces included,
        // is shown as written.
        EXPECT_EQ(HidePredefinedPassword(QString::fromLatin1(c.entry)), QString::fromLatin1(c.shown));
    }

    // 32 bytes, the length of a SHA-256 digest, in mixed-case hex.
    const QByteArray digest = QByteArray::fromHex("00112233445566778899aabbccddeeff"
                                                  "00112233445566778899AABBCCDDEEFF");
    const QString colons = QString::fromLatin1(digest.toHex(':').toUpper());
    EXPECT_EQ(ParseSha256Fingerprint(colons), digest);
    // Lower-case hex without colons parses to the same digest.
    EXPECT_EQ(ParseSha256Fingerprint(colons.toLower().remove(u':')), digest);
    // One byte short, one byte extra, a missing colon, a non-hex character and empty text each
    // give an empty result.
    for (const QString& wrong : {colons.chopped(3), colons + QStringLiteral(":00"),
                                 colons.left(5) + colons.mid(6), QString(colons).replace(0, 1, u'G'),
                                 QString()})
        EXPECT_TRUE(ParseSha256Fingerprint(wrong).isEmpty()) << wrong.toStdString();
}
} // namespace
