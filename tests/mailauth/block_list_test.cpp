// DNS block lists: the query names of RFC 5782, listings with their TXT reason, the lists'
// error codes that never refuse, and answers kept for their TTL.
#include "mailauth/block_list.h"

#include "mailauth/fake_resolver.h"

#include <gtest/gtest.h>

namespace {

TEST(BlockList, QueryNames)
{
    EXPECT_EQ(BlockListQueryName(QHostAddress("192.0.2.99"), "bl.example"), "99.2.0.192.bl.example");
    EXPECT_EQ(BlockListQueryName(QHostAddress("::ffff:192.0.2.99"), "bl.example"),
              "99.2.0.192.bl.example");
    // RFC 5782 2.4's example.
    EXPECT_EQ(BlockListQueryName(QHostAddress("2001:db8:1:2:3:4:567:89ab"), "ugly.example"),
              "b.a.9.8.7.6.5.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.8.b.d.0.1.0.0.2.ugly.example");
}

TEST(BlockList, ListingErrorCodeAndCache)
{
    CFakeResolver dns;
    dns.Add("2.0.0.127.good.example", EDnsType::A, "127.0.0.2", 600);
    dns.Add("2.0.0.127.good.example", EDnsType::TXT, "Listed, see https://good.example/2", 600);
    dns.Add("2.0.0.127.fussy.example", EDnsType::A, "127.255.255.254", 600);
    const QHostAddress client("127.0.0.2");
    CBlockListCache cache;
    QList<QByteArray> notes;

    SBlockListHit hit = CheckBlockLists(client, {"fussy.example", "good.example"}, dns, cache, 1000, &notes);
    EXPECT_EQ(hit.zone, "good.example");
    EXPECT_EQ(hit.answer.reason, "Listed, see https://good.example/2");
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first().contains("127.255.255.254")) << notes.first().toStdString();

    // Within the TTL nothing is asked again; after it, the list is asked again.
    const int asked = dns.queries;
    hit = CheckBlockLists(client, {"good.example"}, dns, cache, 1500, &notes);
    EXPECT_EQ(hit.zone, "good.example");
    EXPECT_EQ(dns.queries, asked);
    CheckBlockLists(client, {"good.example"}, dns, cache, 1601, &notes);
    EXPECT_GT(dns.queries, asked);

    // Not listed, or the list cannot be asked: no hit.
    dns.TimeOut("9.2.0.192.good.example");
    notes.clear();
    EXPECT_TRUE(CheckBlockLists(QHostAddress("192.0.2.9"), {"good.example"}, dns, cache, 1000, &notes)
                    .zone.isEmpty());
    EXPECT_EQ(notes.size(), 1);
    EXPECT_TRUE(CheckBlockLists(QHostAddress("192.0.2.10"), {"good.example"}, dns, cache, 1000, &notes)
                    .zone.isEmpty());
}

}  // namespace
