// DMARC over a table-driven resolver: policy discovery (the From: domain, then its
// organisational domain with sp), alignment, pct, and DNS trouble that never turns into a
// rejection.
#include "mailauth/dmarc_check.h"
#include "mailauth/public_suffix_list.h"

#include "mailauth/fake_resolver.h"

#include <gtest/gtest.h>

namespace {

using EPolicy = SDmarcRecord::EPolicy;

// Public suffix rules in the list's text form: a comment line, plain rules, a wildcard and an
// exception.
CPublicSuffixList Suffixes()
{
    CPublicSuffixList list;
    list.LoadText("// test list\ncom\nexample\nco.example\n*.wild.example\n!www.wild.example\n");
    return list;
}

TEST(PublicSuffixList, OrganizationalDomain)
{
    const CPublicSuffixList list = Suffixes();
    const struct { const char* name; const char* organisation; } cases[] = {
        {"mail.Sender.COM", "sender.com"},
        {"sender.com", "sender.com"},
        {"a.b.shop.co.example", "shop.co.example"},
        {"x.y.wild.example", "x.y.wild.example"},   // *.wild.example: y.wild.example is a suffix
        {"a.www.wild.example", "www.wild.example"}, // the exception rule
        {"com", "com"},                              // a suffix is its own
        {"host.unlisted", "host.unlisted"},          // the implicit rule "*"
    };
    // Input case is not kept: "mail.Sender.COM" gives "sender.com", one label above the suffix
    // com.
    for (const auto& c : cases)
        EXPECT_EQ(list.OrganizationalDomain(c.name), QByteArray(c.organisation)) << c.name;
}

TEST(PublicSuffixList, SystemListLoads)
{
    CPublicSuffixList list;
    QString error;
    // Reads the list installed on the host, so this test fails where that file is missing.
    ASSERT_TRUE(list.Load(QString::fromLatin1(CPublicSuffixList::kSystemPath), &error))
        << error.toStdString() << " (Debian package publicsuffix)";
    EXPECT_EQ(list.OrganizationalDomain("mail.example.co.uk"), "example.co.uk");
    EXPECT_EQ(list.OrganizationalDomain("a.b.example.com"), "example.com");
}

TEST(DmarcRecord, Parsing)
{
    SDmarcRecord r;
    // pct=20 becomes percent 20 and adkim=s sets strictDkim, while the absent aspf leaves SPF
    // alignment relaxed.
    ASSERT_TRUE(ParseDmarcRecord("v=DMARC1; p=reject; sp=quarantine; pct=20; adkim=s", &r));
    EXPECT_EQ(r.policy, EPolicy::Reject);
    EXPECT_EQ(r.subdomainPolicy, EPolicy::Quarantine);
    EXPECT_EQ(r.percent, 20);
    EXPECT_TRUE(r.strictDkim);
    EXPECT_FALSE(r.strictSpf);
    ASSERT_TRUE(ParseDmarcRecord("v=DMARC1;p=quarantine", &r));
    EXPECT_EQ(r.subdomainPolicy, EPolicy::Quarantine);   // sp defaults to p
    // A bad p: ignored, unless a rua asks for reports, then p=none (6.6.3).
    EXPECT_FALSE(ParseDmarcRecord("v=DMARC1; p=bogus", &r));
    ASSERT_TRUE(ParseDmarcRecord("v=DMARC1; p=bogus; rua=mailto:d@example.com", &r));
    EXPECT_EQ(r.policy, EPolicy::None);
    EXPECT_FALSE(ParseDmarcRecord("p=reject; v=DMARC1", &r));  // v must come first
}

TEST(DmarcCheck, FromHeaderDomain)
{
    // The domain is lowercased; display names, comments and a comma inside quotes are passed over,
    // while two addresses or none give an empty result.
    EXPECT_EQ(FromHeaderDomain("Alice <alice@Mail.Example.COM>"), "mail.example.com");
    EXPECT_EQ(FromHeaderDomain("bob@example.org (Bob)"), "example.org");
    EXPECT_EQ(FromHeaderDomain("\"Doe, Jane\" <jane@example.net>"), "example.net");
    EXPECT_EQ(FromHeaderDomain("a@one.example, b@two.example"), "");
    EXPECT_EQ(FromHeaderDomain("undisclosed"), "");
}

struct SCase
{
    const char* name;
    const char* from;
    ESpfResult spf;
    const char* spfDomain;
    const char* dkimDomain;   // a passing signature's d=, or nullptr
    // Compared with pct: for sender.com's pct=50, a sample of 0 gets the full reject, while a
    // sample of 50 falls outside and gets quarantine.
    int sample;
    EDmarcResult result;
    EPolicy action;
};

TEST(DmarcCheck, PolicyAndAlignment)
{
    CFakeResolver dns;
    // Records for each path of discovery: sender.com with sp and pct, strict.com with strict
    // alignment of both kinds, own.sender.com with a record of its own, two.com with two records,
    // and slow.com timing out.
    dns.Add("_dmarc.sender.com", EDnsType::TXT, "v=DMARC1; p=reject; sp=quarantine; pct=50");
    dns.Add("_dmarc.strict.com", EDnsType::TXT, "v=DMARC1; p=reject; aspf=s; adkim=s");
    dns.Add("_dmarc.own.sender.com", EDnsType::TXT, "v=DMARC1; p=none");
    dns.Add("_dmarc.two.com", EDnsType::TXT, "v=DMARC1; p=reject");
    dns.Add("_dmarc.two.com", EDnsType::TXT, "v=DMARC1; p=none");
    dns.TimeOut("_dmarc.slow.com");
    const CPublicSuffixList suffixes = Suffixes();
    // Relaxed alignment compares organisational domains, so bounce.sender.com aligns with
    // sender.com; strict needs the same name, so mail.strict.com does not. news.sender.com has no
    // record and takes sender.com's sp; two records count as none; SPF temperror with nothing
    // aligned gives temperror, not fail.
    const SCase cases[] = {
        {"aligned SPF, relaxed", "sender.com", ESpfResult::Pass, "bounce.sender.com", nullptr, 0,
         EDmarcResult::Pass, EPolicy::None},
        {"aligned DKIM", "sender.com", ESpfResult::Fail, "other.com", "mail.sender.com", 0,
         EDmarcResult::Pass, EPolicy::None},
        {"SPF pass of another domain", "sender.com", ESpfResult::Pass, "other.com", "other.com", 0,
         EDmarcResult::Fail, EPolicy::Reject},
        {"outside pct: one step lower", "sender.com", ESpfResult::Fail, "sender.com", nullptr, 50,
         EDmarcResult::Fail, EPolicy::Quarantine},
        {"subdomain takes sp", "news.sender.com", ESpfResult::Fail, "x.com", nullptr, 0,
         EDmarcResult::Fail, EPolicy::Quarantine},
        {"subdomain with its own record", "own.sender.com", ESpfResult::Fail, "x.com", nullptr, 0,
         EDmarcResult::Fail, EPolicy::None},
        {"strict SPF alignment", "strict.com", ESpfResult::Pass, "mail.strict.com", nullptr, 0,
         EDmarcResult::Fail, EPolicy::Reject},
        {"strict DKIM alignment", "strict.com", ESpfResult::None, "", "strict.com", 0,
         EDmarcResult::Pass, EPolicy::None},
        {"no record", "norecord.com", ESpfResult::Fail, "norecord.com", nullptr, 0,
         EDmarcResult::None, EPolicy::None},
        {"two records are none", "two.com", ESpfResult::Fail, "two.com", nullptr, 0,
         EDmarcResult::None, EPolicy::None},
        {"DNS trouble on the record", "slow.com", ESpfResult::Fail, "slow.com", nullptr, 0,
         EDmarcResult::TempError, EPolicy::None},
        {"SPF temperror, nothing aligned", "sender.com", ESpfResult::TempError, "sender.com",
         nullptr, 0, EDmarcResult::TempError, EPolicy::None},
    };
    for (const SCase& c : cases) {
        SDmarcRequest request;
        request.fromDomain = c.from;
        request.spf = c.spf;
        request.spfDomain = c.spfDomain;
        if (c.dkimDomain)
            request.dkim.append(SDmarcDkimInput{c.dkimDomain, "sel", "pass"});
        request.sample = c.sample;
        // The same resolver and suffix list serve every case.
        const SDmarcOutcome outcome = CheckDmarc(request, dns, suffixes);
        EXPECT_EQ(outcome.result, c.result) << c.name << ": " << outcome.reason.toStdString();
        EXPECT_EQ(outcome.action, c.action) << c.name;
    }
}

}  // namespace
