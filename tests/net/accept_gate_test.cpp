// The decision taken at accept: the limits, the cap per address, the filter, the lock-out, the
// room for descriptors, and the places given back at the end of a session.
#include "net/accept_gate.h"
#include "base/ip_filter.h"
#include "net/login_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <sys/resource.h>

namespace {

constexpr qint64 kNow = 1000000;

SAcceptRules Rules(int limit, int perAddress)
{
    SAcceptRules rules;
    rules.connectionsLimit = limit;
    rules.perAddressLimit = perAddress;
    return rules;
}

TEST(AcceptGate, LimitAndCapPerAddressCountUntilRelease)
{
    CAcceptGate gate;
    const SAcceptRules rules = Rules(4, 2);
    EXPECT_EQ(gate.Admit(5, "10.0.0.1", rules, kNow), EAdmission::Admitted);
    EXPECT_EQ(gate.Admit(5, "10.0.0.1", rules, kNow), EAdmission::Admitted);
    // The third from one address is over its cap; others still get in.
    EXPECT_EQ(gate.Admit(5, "10.0.0.1", rules, kNow), EAdmission::TooManyFromAddress);
    EXPECT_EQ(gate.Admit(5, "10.0.0.2", rules, kNow), EAdmission::Admitted);
    EXPECT_EQ(gate.Admit(5, "10.0.0.3", rules, kNow), EAdmission::Admitted);
    // The limit covers every address, and is checked first.
    EXPECT_EQ(gate.Admit(5, "10.0.0.4", rules, kNow), EAdmission::TooManyUsers);
    EXPECT_EQ(gate.Admit(5, "10.0.0.1", rules, kNow), EAdmission::TooManyUsers);
    EXPECT_EQ(gate.OpenConnections(), 4);
    EXPECT_EQ(gate.OpenConnectionsFrom("10.0.0.1"), 2);

    gate.Release("10.0.0.1");
    EXPECT_EQ(gate.Admit(5, "10.0.0.1", rules, kNow), EAdmission::Admitted);
    // A release for an address that holds nothing gives nothing back.
    gate.Release("10.9.9.9");
    EXPECT_EQ(gate.OpenConnections(), 4);
    // 0: no cap for an address, only the limit.
    CAcceptGate uncapped;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(uncapped.Admit(5, "10.0.0.1", Rules(4, 0), kNow), EAdmission::Admitted);
    EXPECT_EQ(uncapped.Admit(5, "10.0.0.1", Rules(4, 0), kNow), EAdmission::TooManyUsers);
}

TEST(AcceptGate, FilterAndLockOutRefuseWithoutCounting)
{
    CLoginGuard guard;
    for (int i = 0; i < CLoginGuard::kMaxFailures; ++i)
        guard.RecordFailure("10.0.0.9", kNow);
    CAcceptGate gate(&guard);
    SAcceptRules rules = Rules(20, 10);
    rules.ipFilterMode = kIpFilterDenyListed;
    rules.ipFilter = {"bad|10.0.0.5|10.0.0.5"};
    EXPECT_EQ(gate.Admit(5, "10.0.0.5", rules, kNow), EAdmission::Forbidden);
    EXPECT_EQ(gate.Admit(5, "10.0.0.9", rules, kNow), EAdmission::LockedOut);
    EXPECT_EQ(gate.Admit(5, "10.0.0.9", rules, kNow + CLoginGuard::kLockMs), EAdmission::Admitted);
    EXPECT_EQ(gate.OpenConnections(), 1);
}

TEST(AcceptGate, DescriptorLimitBoundsTheSessions)
{
    CAcceptGate gate;
    gate.SetDescriptorLimit(256);
    const int room = (256 - CAcceptGate::kReservedDescriptors) / CAcceptGate::kDescriptorsPerSession;
    EXPECT_EQ(gate.SessionRoom(), room);
    const SAcceptRules rules = Rules(10000, 0);
    for (int i = 0; i < room; ++i)
        ASSERT_EQ(gate.Admit(5, "10.0.0.1", rules, kNow), EAdmission::Admitted) << i;
    EXPECT_EQ(gate.Admit(5, "10.0.0.1", rules, kNow), EAdmission::TooManyUsers);
    // A descriptor numbered near the limit means nearly all are taken, whoever holds them.
    CAcceptGate crowded;
    crowded.SetDescriptorLimit(256);
    EXPECT_EQ(crowded.Admit(250, "10.0.0.1", rules, kNow), EAdmission::NoDescriptors);
    EXPECT_EQ(crowded.OpenConnections(), 0);
}

TEST(AcceptGate, RaisesTheSoftDescriptorLimitToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int raised = CAcceptGate::RaiseDescriptorLimit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(rlim_t(raised), std::min<rlim_t>(after.rlim_cur, rlim_t(INT_MAX)));
}

} // namespace
