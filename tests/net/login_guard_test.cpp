// The failed logins of client addresses: twenty within ten minutes refuse an address for the
// next ten minutes; older failures no longer count, and other addresses are not touched.
#include "net/login_guard.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMinute = 60 * 1000;

TEST(LoginGuard, TwentyFailuresWithinTheWindowRefuseForTenMinutes)
{
    CLoginGuard guard;
    const QString address = QStringLiteral("192.0.2.7");
    qint64 now = 1000000;
    // Nineteen failures, then the window moves past them: the twentieth is alone.
    for (int i = 0; i < 19; ++i)
        EXPECT_FALSE(guard.RecordFailure(address, now + i));
    now += 10 * kMinute + 19;
    EXPECT_FALSE(guard.RecordFailure(address, now));
    EXPECT_FALSE(guard.IsLockedOut(address, now));

    // Twenty within ten minutes: the twentieth reports the refusal, once.
    for (int i = 1; i < 19; ++i)
        EXPECT_FALSE(guard.RecordFailure(address, now + i * 30000));
    const qint64 locked = now + 19 * 30000;
    EXPECT_TRUE(guard.RecordFailure(address, locked));
    EXPECT_TRUE(guard.IsLockedOut(address, locked));
    EXPECT_FALSE(guard.RecordFailure(address, locked + 1));   // a session that was open already
    EXPECT_FALSE(guard.IsLockedOut(QStringLiteral("192.0.2.8"), locked));
    EXPECT_TRUE(guard.IsLockedOut(address, locked + 10 * kMinute - 1));
    EXPECT_FALSE(guard.IsLockedOut(address, locked + 10 * kMinute));
    // Afterwards the count starts again from nothing.
    EXPECT_FALSE(guard.RecordFailure(address, locked + 10 * kMinute));
}

} // namespace
