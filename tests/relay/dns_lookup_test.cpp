// The resolver against a real DNS server (dnsmasq) and against a scripted one that sends
// what real servers do not: forged answers, silence, referrals.
#include "relay/dns_lookup.h"
#include "relay/stop_signal.h"

#include "relay/peers/child_process.h"
#include "relay/peers/dns_packet.h"
#include "relay/peers/qt_print.h"
#include "relay/peers/udp_peer.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kDnsmasq = QStringLiteral("/usr/sbin/dnsmasq");

// Waits (bounded) until a DNS server on the port answers a query.
bool WaitForDnsServer(quint16 port)
{
    for (int i = 0; i < 50; ++i) {
        CDnsLookup probe;
        probe.SetRetry(200, 1);
        QStringList records;
        probe.Lookup(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("example.test"), records);
        if (!records.isEmpty())
            return true;
        ::usleep(100 * 1000);  // a closed port fails at once
    }
    return false;
}

TEST(DnsLookup, RealServerRecords)
{
    ASSERT_EQ(::access(kDnsmasq.toLocal8Bit().constData(), X_OK), 0)
        << "dnsmasq is needed for this test (Debian package dnsmasq-base)";
    QTemporaryDir dir;
    const quint16 port = FreeUdpTcpLoopbackPort();
    CChildProcess dnsmasq;
    ASSERT_TRUE(dnsmasq.Start(kDnsmasq,
                              {"--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                               "--no-hosts", QStringLiteral("--port=%1").arg(port),
                               "--listen-address=127.0.0.1", "--bind-interfaces", "--pid-file=",
                               "--local=/test/",
                               "--mx-host=example.test,mx5.example.test,5",
                               "--mx-host=example.test,mx10.example.test,10",
                               "--mx-host=example.test,mx120.example.test,120",
                               "--txt-record=example.test,v=spf1 -all",
                               "--host-record=target.test,127.0.0.9",
                               "--mx-host=target.test,mxa.target.test,20",
                               "--mx-host=target.test,mxb.target.test,30",
                               "--cname=alias.test,target.test"},
                              dir.filePath("dnsmasq.log")));
    ASSERT_TRUE(WaitForDnsServer(port)) << "dnsmasq did not answer on port " << port;

    const QString server = QStringLiteral("127.0.0.1:%1").arg(port);
    QStringList records;
    CDnsLookup lookup;
    EXPECT_TRUE(lookup.Lookup(server, "example.test", records));
    EXPECT_EQ(lookup.GetErrorText(), "");
    EXPECT_EQ(lookup.GetResponseCode(), 0);
    // The server chooses the order; the resolver keeps it, so only the set is fixed here.
    records.sort();
    EXPECT_EQ(records, QStringList({"05 mx5.example.test", "10 mx10.example.test",
                                    "120 mx120.example.test"}));

    EXPECT_TRUE(lookup.Lookup(server, "alias.test", records));
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], "target.test");
    EXPECT_EQ(QStringList(records.mid(1)).join(' ').count(".target.test"), 2);

    // No such name: RCODE 3, no records and no error.
    EXPECT_TRUE(lookup.Lookup(server, "nothere.test", records));
    EXPECT_TRUE(records.isEmpty());
    EXPECT_EQ(lookup.GetErrorText(), "");
    EXPECT_EQ(lookup.GetResponseCode(), 3);
}

QList<SUdpSend> Answer(const QByteArray& query, const QByteArray& exchange, int idDelta = 0,
                       bool fromStranger = false)
{
    return {{BuildResponse(query, 0x8580, {{"q.test", 15, CDnsPacket::MxData(10, exchange)}}, {},
                           {}, idDelta),
             fromStranger}};
}

TEST(DnsLookup, TakesOnlyTheAnswerOfTheServerAskedWithTheQueryId)
{
    CUdpPeer peer([](const QByteArray& query, int) {
        return Answer(query, "stranger.test", 0, true) + Answer(query, "forged-id.test", 1)
               + Answer(query, "right.test");
    });
    CDnsLookup lookup;
    QStringList records;
    EXPECT_TRUE(lookup.Lookup(peer.Server(), "q.test", records));
    EXPECT_EQ(records, QStringList({"10 right.test"}));
    // The id is not a constant: two queries in a row carry different ids (a fixed id would
    // repeat with certainty; random ids collide once in 65536).
    EXPECT_TRUE(lookup.Lookup(peer.Server(), "q.test", records));
    const QList<QByteArray> queries = peer.Queries();
    ASSERT_EQ(queries.size(), 2);
    EXPECT_NE(queries[0].left(2), queries[1].left(2));
}

TEST(DnsLookup, EndsWithoutRecords)
{
    CUdpPeer silent([](const QByteArray&, int) { return QList<SUdpSend>(); });
    CDnsLookup lookup;
    lookup.SetRetry(100, 3);
    QStringList records{"left over"};
    EXPECT_TRUE(lookup.Lookup(silent.Server(), "q.test", records));
    EXPECT_TRUE(records.isEmpty());
    EXPECT_EQ(lookup.GetErrorText(), "DNS request timed out");
    EXPECT_EQ(silent.Queries().size(), 3);

    // A label of 64 characters: nothing goes out.
    EXPECT_TRUE(lookup.Lookup(silent.Server(), QString(64, 'a') + ".test", records));
    EXPECT_EQ(lookup.GetErrorText(), "Query is not a valid domain");
    EXPECT_EQ(silent.Queries().size(), 3);

    // A broken answer (a pointer loop) decodes to nothing and ends the lookup.
    CUdpPeer looping([](const QByteArray& query, int) {
        CDnsPacket p;
        p.Raw(query.left(2)).U16(0x8580).U16(0).U16(1).U16(0).U16(0).Pointer(12).Fixed(1, "1234");
        return QList<SUdpSend>{{p.Bytes()}};
    });
    EXPECT_TRUE(lookup.Lookup(looping.Server(), "q.test", records));
    EXPECT_TRUE(records.isEmpty());
    EXPECT_EQ(lookup.GetErrorText(), "");

    EXPECT_FALSE(lookup.Lookup("127.0.0.1:http", "q.test", records));
    EXPECT_EQ(lookup.GetErrorText(), "Unable to resolve '127.0.0.1:http'");
}

TEST(DnsLookup, StopsWhenItsOwnerAsks)
{
    CStopSignal stop;
    CUdpPeer peer([&stop](const QByteArray&, int) {
        stop.Request();
        return QList<SUdpSend>();
    });
    CDnsLookup lookup;
    lookup.SetRetry(60000, 1);
    lookup.SetStopSignal(&stop);
    QStringList records;
    EXPECT_TRUE(lookup.Lookup(peer.Server(), "q.test", records));
    EXPECT_TRUE(records.isEmpty());
    EXPECT_EQ(lookup.GetErrorText(), "DNS lookup stopped");
}

// A response that is not authoritative, carries an answer and names a server: the resolver
// asks that server (here the same scripted peer, reached again on its port) instead.
QByteArray Referral(const QByteArray& query, const QByteArray& additionalOwner)
{
    return BuildResponse(query, 0x8180, {{"q.test", 15, CDnsPacket::MxData(10, "referring.test")}},
                         {{"q.test", 2, CDnsPacket::NameData("NS1.q.test")}},
                         {{"other.q.test", 1, CDnsPacket::AData(127, 0, 0, 2)},
                          {additionalOwner, 1, CDnsPacket::AData(127, 0, 0, 1)}});
}

TEST(DnsLookup, FollowsReferralsThreeTimesPerProcess)
{
    // Not referrals: authoritative, an error code, no additional record for the name server.
    struct Case { int flags; QByteArray owner; };
    for (const Case& c : {Case{0x8580, "ns1.q.test"}, Case{0x8183, "ns1.q.test"},
                          Case{0x8180, "ns2.q.test"}}) {
        const int before = CDnsLookup::ReferralCount();
        CUdpPeer peer([&c](const QByteArray& query, int) {
            QByteArray r = Referral(query, c.owner);
            r[2] = char(c.flags >> 8);
            r[3] = char(c.flags & 0xFF);
            return QList<SUdpSend>{{r}};
        });
        CDnsLookup lookup;
        QStringList records;
        EXPECT_TRUE(lookup.Lookup(peer.Server(), "q.test", records));
        EXPECT_EQ(peer.Queries().size(), 1);
        EXPECT_EQ(CDnsLookup::ReferralCount(), before);
        EXPECT_EQ(records, QStringList({"10 referring.test"}));
    }

    // Followed (the owner matches without regard to case) while fewer than three referrals
    // have been followed in this process...
    CUdpPeer referring([](const QByteArray& query, int index) {
        return index % 2 == 0 ? QList<SUdpSend>{{Referral(query, "ns1.Q.TEST")}}
                              : Answer(query, "referred.test");
    });
    for (int guard = 0; CDnsLookup::ReferralCount() < 3 && guard < 3; ++guard) {
        const int before = CDnsLookup::ReferralCount();
        CDnsLookup lookup;
        QStringList records;
        EXPECT_TRUE(lookup.Lookup(referring.Server(), "q.test", records));
        EXPECT_EQ(records, QStringList({"10 referred.test"}));
        EXPECT_EQ(CDnsLookup::ReferralCount(), before + 1);
    }
    // ...after that the referring response is used as it is.
    const qsizetype queries = referring.Queries().size();
    CDnsLookup lookup;
    QStringList records;
    EXPECT_TRUE(lookup.Lookup(referring.Server(), "q.test", records));
    EXPECT_EQ(records, QStringList({"10 referring.test"}));
    EXPECT_EQ(referring.Queries().size(), queries + 1);
    EXPECT_EQ(CDnsLookup::ReferralCount(), 3);
}

}  // namespace
