// "TrustedNetworks": addresses and ranges of both families, IPv4-mapped clients, an empty list
// trusting nobody, and a bad entry named in the refusal.
#include "mailauth/trusted_networks.h"

#include <gtest/gtest.h>

namespace {

TEST(TrustedNetworks, Matching)
{
    NetworkList networks;
    QString error;
    ASSERT_TRUE(ParseNetworkList(" 127.0.0.0/8, ::1 ,192.0.2.7,2001:db8::/32 ", &networks, &error));
    const struct { const char* address; bool trusted; } cases[] = {
        {"127.0.0.1", true}, {"127.255.1.2", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
        {"192.0.2.7", true}, {"192.0.2.8", false}, {"2001:db8:ffff::1", true},
        {"2001:db9::1", false}, {"10.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInNetworks(QHostAddress(QString::fromLatin1(c.address)), networks), c.trusted) << c.address;

    ASSERT_TRUE(ParseNetworkList("", &networks, &error));
    EXPECT_FALSE(IsInNetworks(QHostAddress("127.0.0.1"), networks));
    EXPECT_FALSE(ParseNetworkList("127.0.0.0/8, office", &networks, &error));
    EXPECT_TRUE(error.contains("\"office\"")) << error.toStdString();
    EXPECT_FALSE(ParseNetworkList("10.0.0.0/33", &networks, &error));
}

}  // namespace
