// Greylisting: the first try deferred, an early retry deferred again, a retry after five
// minutes passing, the /24 counting as one client, and the state surviving a restart.
#include "mailauth/greylist.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(Greylist, TriesAndRestart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("greylist.txt");
    const QHostAddress client("192.0.2.10");
    const QHostAddress neighbour("192.0.2.200");
    const qint64 t0 = 1'800'000'000;
    QString error;
    {
        CGreylist greylist;
        ASSERT_TRUE(greylist.Load(path, t0, &error));
        EXPECT_FALSE(greylist.Allow(client, "<a@sender.example>", "<b@here.example>", t0, &error));
        EXPECT_FALSE(greylist.Allow(client, "<a@sender.example>", "<b@here.example>", t0 + 299, &error));
        // Another recipient is another triple.
        EXPECT_FALSE(greylist.Allow(client, "<a@sender.example>", "<c@here.example>", t0 + 10, &error));
        // The retry may come from another host of the same /24.
        EXPECT_TRUE(greylist.Allow(neighbour, "<A@Sender.example>", "<b@here.example>", t0 + 300, &error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    CGreylist restarted;
    ASSERT_TRUE(restarted.Load(path, t0 + 400, &error));
    EXPECT_TRUE(restarted.Allow(client, "<a@sender.example>", "<b@here.example>", t0 + 400, &error));
    // The waiting triple kept its first try across the restart.
    EXPECT_TRUE(restarted.Allow(client, "<a@sender.example>", "<c@here.example>", t0 + 400, &error));
    // 36 days after its last use a passed triple is forgotten.
    const qint64 later = t0 + 400 + CGreylist::kRememberPassed + 1;
    EXPECT_FALSE(restarted.Allow(client, "<a@sender.example>", "<b@here.example>", later, &error));
}

TEST(Greylist, Ipv6Network)
{
    EXPECT_EQ(CGreylist::TripleKey(QHostAddress("2001:db8:1:2::5"), "<a@x>", "<b@y>"),
              CGreylist::TripleKey(QHostAddress("2001:db8:1:2:ffff::1"), "<a@x>", "<b@y>"));
    EXPECT_NE(CGreylist::TripleKey(QHostAddress("2001:db8:1:3::5"), "<a@x>", "<b@y>"),
              CGreylist::TripleKey(QHostAddress("2001:db8:1:2::5"), "<a@x>", "<b@y>"));
}

}  // namespace
