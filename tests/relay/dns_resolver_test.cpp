// The resolver the checks and tools ask, against dnsmasq (every record type, the answer
// states, a TXT too big for a datagram) and against a scripted server (failures).
#include "relay/dns_lookup.h"
#include "relay/dns_resolver.h"

#include "relay/peers/child_process.h"
#include "relay/peers/dns_packet.h"
#include "relay/peers/qt_print.h"
#include "relay/peers/udp_peer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kDnsmasq = QStringLiteral("/usr/sbin/dnsmasq");
using EStatus = SDnsAnswer::EStatus;

QList<QByteArray> Sorted(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

TEST(DnsResolver, RealServerAnswers)
{
    ASSERT_EQ(::access(kDnsmasq.toLocal8Bit().constData(), X_OK), 0)
        << "dnsmasq is needed for this test (Debian package dnsmasq-base)";
    QTemporaryDir dir;
    const quint16 port = FreeUdpTcpLoopbackPort();
    const QString a250(250, 'a'), b250(250, 'b'), c250(250, 'c');
    CChildProcess dnsmasq;
    ASSERT_TRUE(dnsmasq.Start(kDnsmasq,
                              {"--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                               "--no-hosts", QStringLiteral("--port=%1").arg(port),
                               "--listen-address=127.0.0.1", "--bind-interfaces", "--pid-file=",
                               "--local=/test/", "--local-ttl=300",
                               "--host-record=host.test,127.0.0.9,2001:db8::9",
                               "--mx-host=example.test,mx5.example.test,5",
                               "--mx-host=example.test,mx20.example.test,20",
                               "--txt-record=example.test,v=spf1 ,-all",
                               "--txt-record=big.test," + a250 + "," + b250 + "," + c250,
                               "--srv-host=_imaps._tcp.example.test,imap.example.test,993,0,1",
                               "--ptr-record=9.0.0.127.in-addr.arpa,host.test",
                               "--cname=alias.test,host.test"},
                              dir.filePath("dnsmasq.log")));
    CDnsResolver resolver(QStringLiteral("127.0.0.1:%1").arg(port));
    resolver.SetRetry(200, 1);
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
        up = resolver.Query("host.test", EDnsType::A).Found();
        if (!up)
            ::usleep(100 * 1000);
    }
    ASSERT_TRUE(up) << "dnsmasq did not answer on port " << port;
    resolver.SetRetry(2000, 3);

    struct Case {
        QByteArray name;
        EDnsType type;
        EStatus status;
        QList<QByteArray> records;
    };
    const QList<Case> cases = {
        {"host.test", EDnsType::A, EStatus::Found, {"127.0.0.9"}},
        {"HOST.test", EDnsType::AAAA, EStatus::Found, {"2001:db8:0:0:0:0:0:9"}},
        {"example.test", EDnsType::MX, EStatus::Found, {"20 mx20.example.test", "5 mx5.example.test"}},
        // Several character-strings are one text; one too big for a datagram comes over TCP.
        {"example.test", EDnsType::TXT, EStatus::Found, {"v=spf1 -all"}},
        {"big.test", EDnsType::TXT, EStatus::Found, {(a250 + b250 + c250).toLatin1()}},
        {"_imaps._tcp.example.test", EDnsType::SRV, EStatus::Found, {"0 1 993 imap.example.test"}},
        {"9.0.0.127.in-addr.arpa", EDnsType::PTR, EStatus::Found, {"host.test"}},
        // The alias is followed by the server; only the records of the type asked come back.
        {"alias.test", EDnsType::A, EStatus::Found, {"127.0.0.9"}},
        {"alias.test", EDnsType::CNAME, EStatus::Found, {"host.test"}},
        {"host.test", EDnsType::TXT, EStatus::NoRecords, {}},
        {"nothere.test", EDnsType::TXT, EStatus::NoSuchDomain, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " type " + std::to_string(int(c.type)));
        const SDnsAnswer answer = resolver.Query(c.name, c.type);
        EXPECT_EQ(answer.status, c.status) << answer.errorText.constData();
        EXPECT_EQ(Sorted(answer.records), c.records);
        EXPECT_EQ(answer.ttl, c.records.isEmpty() ? -1 : 300);
    }
}

TEST(DnsResolver, FailuresAreTemporary)
{
    struct Case {
        const char* what;
        std::function<QList<SUdpSend>(const QByteArray&)> reply;
        QByteArray error;
    };
    const QByteArray txt = CDnsPacket().U8(5).Raw("v=bad").Bytes();
    const QList<Case> cases = {
        {"silence", [](const QByteArray&) { return QList<SUdpSend>(); }, "DNS request timed out"},
        {"SERVFAIL",
         [](const QByteArray& q) { return QList<SUdpSend>{{BuildResponse(q, 0x8182, {})}}; },
         "DNS server answered with RCODE 2"},
        // Truncated, and nobody listens for TCP on the scripted server's port: what fitted
        // may be only a part of the records.
        {"truncated",
         [txt](const QByteArray& q) {
             return QList<SUdpSend>{{BuildResponse(q, 0x8780, {{"q.test", 16, txt}})}};
         },
         "incomplete DNS answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUdpPeer peer([&c](const QByteArray& query, int) { return c.reply(query); });
        CDnsResolver resolver(peer.Server());
        resolver.SetRetry(100, 2);
        const SDnsAnswer answer = resolver.Query("q.test", EDnsType::TXT);
        EXPECT_EQ(answer.status, EStatus::TempError);
        EXPECT_TRUE(answer.records.isEmpty());
        EXPECT_EQ(answer.errorText, c.error);
    }

    // The mail host lookup keeps taking what fitted in a truncated answer.
    CUdpPeer truncated([](const QByteArray& query, int) {
        return QList<SUdpSend>{
            {BuildResponse(query, 0x8780, {{"q.test", 15, CDnsPacket::MxData(10, "mx.q.test")}})}};
    });
    CDnsLookup lookup;
    lookup.SetRetry(100, 1);
    QStringList records;
    EXPECT_TRUE(lookup.Lookup(truncated.Server(), "q.test", records));
    EXPECT_EQ(records, QStringList({"10 mx.q.test"}));
    EXPECT_FALSE(lookup.IsAnswerWhole());
}

}  // namespace
