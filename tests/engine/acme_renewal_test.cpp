/*
 * Checks the two host tests the ACME renewal code relies on: which names count as public DNS names
 * that may be asked for, and which directory URLs point at a loopback authority.
 */
#include "engine/acme_renewal.h"

#include <gtest/gtest.h>

namespace {

TEST(AcmeRenewal, OnlyPublicNamesAreAskedForUnlessTheAuthorityIsLocal)
{
    // Each row pairs a name with whether IsPublicDnsName must accept it; the refused rows cover
    // one label, reserved tops, addresses, bad characters, empty labels and a trailing dot.
    const struct
    {
        const char* name;
        bool publicName;
    } names[] = {
        {"mail.example.com", true},
        {"MX1.Office-Net.de", true},
        {"a.b.c.d.org", true},
        {"localhost", false},
        {"mail", false},                       // one label
        {"mail.office.test", false},           // RFC 2606
        {"mail.example", false},
        {"printer.local", false},              // RFC 6762
        {"host.lan", false},
        {"db.internal", false},
        {"192.168.1.10", false},               // an address, not a name
        {"1.2.3.4.5", false},                  // all-digit top label
        {"::1", false},
        {"-bad.example.com", false},
        {"under_score.example.com", false},
        {"mail..example.com", false},
        {"mail.example.com.", false},
    };
    // The name is streamed with a failure, so the failing row shows.
    for (const auto& c : names)
        EXPECT_EQ(IsPublicDnsName(QString::fromLatin1(c.name)), c.publicName) << c.name;

    // Loopback is judged by host alone: the IPv4 address, localhost and bracketed IPv6, with or
    // without a port.
    EXPECT_TRUE(IsLoopbackDirectory(QUrl(QStringLiteral("https://127.0.0.1:14000/dir"))));
    EXPECT_TRUE(IsLoopbackDirectory(QUrl(QStringLiteral("https://localhost/dir"))));
    EXPECT_TRUE(IsLoopbackDirectory(QUrl(QStringLiteral("https://[::1]:14000/dir"))));
    EXPECT_FALSE(IsLoopbackDirectory(
        QUrl(QStringLiteral("https://acme-v02.api.letsencrypt.org/directory"))));
}

} // namespace
