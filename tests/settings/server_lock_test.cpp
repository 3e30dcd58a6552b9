// One server per settings store: the lock file beside the settings lets only the first server
// run, names its process to the next one, and is taken over once its holder has died.
#include "base/settings_store.h"
#include "settings/server_lock.h"
#include "support/test_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ServerLock, LivesBesideTheSettingsFile)
{
    QTemporaryDir dir;
    EXPECT_EQ(CServerLock::LockPath(CSettingsStore(dir.filePath("a.ini"))), dir.filePath("a.ini.server.lock"));
    EXPECT_TRUE(CServerLock::LockPath(CSettingsStore()).endsWith("/Brannock/larkspan.conf.server.lock"))
        << CServerLock::LockPath(CSettingsStore()).toStdString();
}

TEST(ServerLock, SecondServerOnTheSameSettingsIsRefusedUntilTheFirstEnds)
{
    TestServer settingsOwner; // makes the application object and a settings file
    CSettingsStore store(settingsOwner.IniPath());
    const qint64 self = QCoreApplication::applicationPid();

    auto first = std::make_unique<CServerLock>(store);
    ASSERT_TRUE(first->TryLock());
    EXPECT_EQ(CServerLock::RunningServerProcessId(first->Path()), self);

    CServerLock second(store);
    EXPECT_FALSE(second.TryLock());
    EXPECT_EQ(second.HolderProcessId(), self);
    EXPECT_EQ(CServerLock::AnotherServerMessage(second.HolderProcessId()),
              QStringLiteral("Another Larkspan server uses these settings (process %1).").arg(self));
    // Other settings are another server's business.
    CServerLock other(CSettingsStore(settingsOwner.IniPath() + ".other"));
    EXPECT_TRUE(other.TryLock());

    first.reset();
    EXPECT_EQ(CServerLock::RunningServerProcessId(second.Path()), 0);
    EXPECT_TRUE(second.TryLock());
}

TEST(ServerLock, ADeadHoldersLockIsTakenOver)
{
    TestServer settingsOwner;
    CSettingsStore store(settingsOwner.IniPath());
    // A process that has ended, as a crashed server would have.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    {
        QFile file(CServerLock::LockPath(store));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(dead) + "\nlarkspand\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    EXPECT_EQ(CServerLock::RunningServerProcessId(CServerLock::LockPath(store)), 0);
    CServerLock lock(store);
    EXPECT_TRUE(lock.TryLock());
}

} // namespace
