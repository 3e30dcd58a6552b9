// Which addresses are Internet addresses, and which address an IP-echo page shows.
#include "console/public_address.h"

#include <gtest/gtest.h>

namespace {

// Checks IsNonInternetAddress against text that is not a dotted IPv4 address and against the edges
// of the reserved ranges: private, loopback, link-local, shared, documentation, benchmarking,
// multicast and above. Most ranges are probed just inside and just outside. FirstInternetAddress
// must pick the first address in a list that is not non-Internet. ExtractIpFromHtml must take the
// first valid dotted quad from a page whatever markup, years, versions or stray characters
// surround it, without judging whether the address is an Internet one.
TEST(PublicAddress, InternetAndNonInternetAddresses)
{
    const struct
    {
        const char* address;
        bool nonInternet;
    } cases[] = {
        {"", true},
        {"not an address", true},
        {"1.2.3", true},
        {"8.8.8.8", false},
        {"0.1.2.3", true},
        {"10.20.30.40", true},
        {"100.63.255.255", false},     // just below the shared address space
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"100.128.0.0", false},
        {"127.0.0.1", true},
        {"127.0.1.1", true},           // Debian's own host name address
        {"169.254.1.1", true},
        {"172.15.255.255", false},
        {"172.16.0.1", true},
        {"172.20.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        {"172.200.0.1", false},
        {"172.217.16.14", false},      // a search engine's address
        {"192.0.0.8", true},
        {"192.0.2.1", true},
        {"192.0.3.1", false},
        {"192.168.1.5", true},
        {"192.169.0.1", false},
        {"198.18.0.1", true},
        {"198.19.255.255", true},
        {"198.20.0.0", false},
        {"198.51.100.7", true},
        {"203.0.113.9", true},
        {"203.0.114.9", false},
        {"224.0.0.1", true},
        {"239.255.255.255", true},
        {"240.0.0.1", true},
        {"255.255.255.255", true},
        {"223.255.255.255", false},
    };
    // The address is printed when a case fails.
    for (const auto& c : cases)
        EXPECT_EQ(IsNonInternetAddress(c.address), c.nonInternet) << c.address;

    EXPECT_EQ(FirstInternetAddress({"127.0.0.1", "192.168.1.5", "81.2.69.160", "8.8.8.8"}), "81.2.69.160");
    // When every address is non-Internet the result is an empty string.
    EXPECT_EQ(FirstInternetAddress({"127.0.0.1", "10.0.0.2"}), "");
}

TEST(PublicAddress, AddressOfAnEchoPage)
{
    // Each row is a page's text and the address expected from it, or empty when none should be
    // found.
    const struct
    {
        QString page;
        QString address;
    } cases[] = {
        {"81.2.69.160\n", "81.2.69.160"},
        {"  81.2.69.160\r\n", "81.2.69.160"},
        {"<html><head><title>Current IP Check</title></head><body>Current IP Address: "
         "81.2.69.160</body></html>\r\n",
         "81.2.69.160"},
        {"<body>81.2.69.160</body>", "81.2.69.160"},
        {"Your address is [81.2.69.160].", "81.2.69.160"},
        {"Your address is 81.2.69.160.", "81.2.69.160"},
        {"Address:\t81.2.69.160", "81.2.69.160"},
        // A year, a version or a date is not an address; the address after it is taken.
        {"(c) 2024 Echo Inc. Version 1.2.3 from 2024-05-01: 81.2.69.160", "81.2.69.160"},
        {"Copyright 2024", ""},
        {"999.1.1.1 is not an address", ""},
        {"1.2.3.4.5", ""},
        {"255.255.255.255", "255.255.255.255"},   // an address, though not an Internet one
        {"0x7f.0.0.1", ""},
        {"", ""},
        {"<b>no address here</b>", ""},
        {QStringLiteral("81.2.69.160") + QChar(0) + QStringLiteral("garbage"), "81.2.69.160"},
        {"first 10.0.0.1 then 81.2.69.160", "10.0.0.1"},   // the first one wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractIpFromHtml(c.page), c.address) << c.page.toStdString();
}

} // namespace
