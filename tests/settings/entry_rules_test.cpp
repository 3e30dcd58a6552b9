// What a new list entry or server name must be: domain names, mail hosts, IP filter entries and
// address patterns. Each case says whether the value is accepted.
#include "settings/entry_rules.h"

#include <QList>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct SCase
{
    QString value;
    bool accepted;
};

void ExpectRule(const char* rule, const QList<SCase>& cases,
                const std::function<QString(const QString&)>& check)
{
    for (const SCase& c : cases) {
        const QString reason = check(c.value);
        EXPECT_EQ(reason.isEmpty(), c.accepted)
            << rule << " '" << c.value.toStdString() << "': " << reason.toStdString();
    }
}

TEST(EntryRules, DomainNames)
{
    const QString label63(63, u'a');
    ExpectRule("domain", {
        {"example.com", true},
        {"office", true},                 // a single label
        {"Mail-1.Example.ORG", true},
        {"10.0.0.1", true},
        {label63 + ".com", true},
        {QString(label63 + u'.').repeated(3) + QString(61, u'b'), true},   // 253 in all
        {QString(label63 + u'.').repeated(3) + QString(62, u'b'), false},  // 254
        {label63 + "a.com", false},       // a label of 64
        {"", false},
        {"example..com", false},
        {".example.com", false},
        {"example.com.", false},
        {"exa mple.com", false},
        {"ex_ample.com", false},
        {"bücher.de", false},             // in its xn-- form instead
        {"a|b", false},
    }, [](const QString& v) { return CheckDomainName(v); });
}

TEST(EntryRules, MailHostsAndPorts)
{
    ExpectRule("host", {
        {"mx.example.com", true},
        {"mx.example.com:2525", true},
        {"127.0.0.1:1", true},
        {"127.0.0.1:65535", true},
        {"mx.example.com:0", false},
        {"mx.example.com:65536", false},
        {"mx.example.com:", false},
        {"mx.example.com:25x", false},
        {"mx.example.com:+25", false},
        {"a:1:2", false},
        {":25", false},
        {"", false},
        // Digits and dots are an address, checked as the IP filter checks one.
        {"300.1.1.1", false},
        {"300.1.1.1:53", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"10.0.0.01", false},
        {"255.255.255.255:53", true},
        {"1mail.example.com", true},
    }, [](const QString& v) { return CheckHostAndPort(v); });
}

TEST(EntryRules, IpFilterEntries)
{
    struct SEntry
    {
        QString description, start, end;
        bool accepted;
    };
    const QList<SEntry> cases{
        {"office", "192.168.1.10", "", true},
        {"office", "192.168.1.10", "192.168.1.10", true},   // a single address, end written
        {"", "192.168.1.10", "192.168.1.20", true},
        {"", "0.0.0.0", "255.255.255.255", true},
        {"", "10.*.*.*", "", true},
        {"", "10.*.*.*", "10.*.*.*", true},
        {"", "*.*.*.*", "", true},
        {"", "10.0.0.2", "10.0.0.1", false},                // end before start
        {"", "10.0.1.0", "10.0.0.255", false},              // compared as numbers, not texts
        {"", "10.*.*.*", "10.255.255.255", false},          // "*" only without a range
        {"", "10.0.0.1", "10.0.0.*", false},
        {"", "256.0.0.1", "", false},
        {"", "10.0..1", "", false},                         // no empty part
        {"", "10.0.0", "", false},
        {"", "10.0.0.1.5", "", false},
        {"", "010.0.0.1", "", false},                       // as the wildcard match reads text
        {"", "1*.0.0.1", "", false},
        {"", "10.0.0.-1", "", false},
        {"", "", "", false},
        {"a, b", "10.0.0.1", "", false},                    // "," and ";" move the split
        {"a;b", "10.0.0.1", "", false},
        {"a|b", "10.0.0.1", "", false},
    };
    for (const SEntry& c : cases) {
        const QString reason = CheckIpFilterEntry(c.description, c.start, c.end);
        EXPECT_EQ(reason.isEmpty(), c.accepted)
            << c.description.toStdString() << "|" << c.start.toStdString() << "|"
            << c.end.toStdString() << ": " << reason.toStdString();
    }
}

TEST(EntryRules, AddressPatterns)
{
    ExpectRule("pattern", {
        {"spam@example.com", true},
        {"*@spam.test", true},
        {"user?@*", true},
        {"", false},
        {"a b@example.com", false},
        {"a\tb", false},
        {"a\r\nb", false},
    }, [](const QString& v) { return CheckAddressPattern(v); });
}

} // namespace
