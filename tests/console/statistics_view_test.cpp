// The Statistics view: its figures and their texts, the count of the mail store on a thread of
// its own while the window answers, and the chart of the last hour.
#include "console/command_ids.h"
#include "console/mail_store_walk.h"
#include "console/server_dlg.h"
#include "console/statistics_figures.h"
#include "console/views/statistics_view.h"
#include "console_test_support.h"
#include "controls/live_chart.h"
#include "base/setting_keys.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QDir>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <gtest/gtest.h>

namespace {

TEST(StatisticsFigures, SizesAndUptimes)
{
    const QList<std::pair<qint64, QString>> sizes = {
        {-5, "-5 bytes"},
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {5LL << 30, "5.0 GB"},      // past what 32 bits hold
        {3LL << 40, "3072.0 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatSize(bytes), text) << bytes;

    const QList<std::pair<qint64, QString>> spans = {
        {-1, "00:00:00"},
        {0, "00:00:00"},
        {59, "00:00:59"},
        {3600 + 2 * 60 + 3, "01:02:03"},
        {86399, "23:59:59"},
        {86400, "1 day, 00:00:00"},
        {2 * 86400 - 1, "1 day, 23:59:59"},
        {2 * 86400, "2 days, 00:00:00"},
        {400 * 86400 + 5, "400 days, 00:00:05"},
    };
    for (const auto& [seconds, text] : spans)
        EXPECT_EQ(FormatUptime(seconds), text) << seconds;

    const QDateTime moment(QDate(2026, 3, 9), QTime(14, 5, 7));
    EXPECT_EQ(FormatRunningSince(moment, QLocale(QLocale::English, QLocale::UnitedStates)),
              QLocale(QLocale::English, QLocale::UnitedStates).toString(moment, QLocale::LongFormat));
    // The process started before this test, and not long before.
    const QDateTime started = ProcessStartTime();
    EXPECT_LE(started, QDateTime::currentDateTime());
    EXPECT_GT(started, QDateTime::currentDateTime().addDays(-1));
}

// Mailbox folders with message files, through the settings interface as the console makes them.
void AddMailbox(CServerDlg& window, const QString& user, int messages, const QString& mailFolder)
{
    ASSERT_TRUE(window.Engine().Settings().AddAccount({user, QString(), "pw"}).ok);
    for (int i = 0; i < messages; ++i) {
        QFile file(QStringLiteral("%1%2/%3.eml").arg(mailFolder, user).arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
    }
}

TEST(StatisticsView, TenRowsInOrderAndTheMailStoreFiguresFromTheFirstShowing)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    CStatisticsView* view = window.StatisticsView();
    QStringList names;
    for (int row = 0; row < view->List()->topLevelItemCount(); ++row)
        names.append(view->List()->topLevelItem(row)->text(0));
    EXPECT_EQ(names, (QStringList{"Total Connections", "Current Connections", "Number of Mailboxes",
                                  "Number of Stored Messages", "Number of Badmailed Messages", "Disk Usage",
                                  "", "Max.Simultaneous Connections", "Running Since", "Total Uptime",
                                  "Refused by Block Lists", "Deferred by Greylisting", "Rejected by DMARC",
                                  "Refused by Spam Filter"}));

    const QString mail = settings.dir.filePath("mail/");
    AddMailbox(window, "bob", 3, mail);
    ASSERT_TRUE(QDir().mkpath(mail + "badmail"));
    QFile bad(mail + "badmail/x.eml");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.close();
    Pump();
    // Before the view was shown the mail store has not been counted.
    for (int row : {CStatisticsView::kRowStoredMessages, CStatisticsView::kRowBadmailMessages,
                    CStatisticsView::kRowDiskUsage, CStatisticsView::kRowSeparator})
        EXPECT_EQ(view->Value(row), "") << row;

    window.OnCommand(kCmdShowStatistics);
    EXPECT_TRUE(PumpUntil([&] { return view->Value(CStatisticsView::kRowStoredMessages) == "3"; }));
    EXPECT_EQ(view->Value(CStatisticsView::kRowBadmailMessages), "1");
    EXPECT_EQ(view->Value(CStatisticsView::kRowDiskUsage), "30 bytes");
    EXPECT_EQ(view->Value(CStatisticsView::kRowMailboxes), "2");   // admin and bob
    EXPECT_EQ(view->Value(CStatisticsView::kRowSeparator), "");
    EXPECT_EQ(view->Value(CStatisticsView::kRowTotalConnections), "0");
    EXPECT_EQ(view->Value(CStatisticsView::kRowRunningSince), FormatRunningSince(ProcessStartTime()));
    EXPECT_FALSE(view->Value(CStatisticsView::kRowUptime).isEmpty());

    // Hidden, the view reads no figure; shown again, it does at once.
    window.OnCommand(kCmdShowHome);
    ASSERT_TRUE(window.Engine().Start());
    LineClient client(settings.smtpPort);
    ASSERT_EQ(PumpReadLine(client), "220 Larkspan Mail Server");
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().GetStatistic(EStatistic::CurrentConnections) == 1; }));
    Pump();
    EXPECT_EQ(view->Value(CStatisticsView::kRowCurrentConnections), "0");
    window.OnCommand(kCmdShowStatistics);
    EXPECT_EQ(view->Value(CStatisticsView::kRowCurrentConnections), "1");
    EXPECT_EQ(view->Value(CStatisticsView::kRowTotalConnections), "1");
    EXPECT_EQ(view->Value(CStatisticsView::kRowMostSimultaneous), "1");
}

TEST(StatisticsView, TenThousandMessagesAreCountedOffTheWindowsThreadWhileItAnswers)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    AddMailbox(window, "bulk", 10000, settings.dir.filePath("mail/"));
    CStatisticsView* view = window.StatisticsView();

    // The walk is held at its start until the window has shown that it answers.
    QSemaphore entered, release;
    std::atomic<QThread*> walkThread{nullptr};
    view->Walk().SetWalkStartHook([&] {
        walkThread = QThread::currentThread();
        entered.release();
        release.tryAcquire(1, 60000);   // bounded: a walk on the window's own thread would hang here
    });
    window.OnCommand(kCmdShowStatistics);
    ASSERT_TRUE(PumpUntil([&] { return entered.available() > 0; }));
    EXPECT_NE(walkThread.load(), QThread::currentThread());
    EXPECT_EQ(walkThread.load(), view->Walk().WalkThread());
    EXPECT_TRUE(view->Walk().IsRunning());

    // Meanwhile the window takes commands, its timers run and a second walk is not started.
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(PumpUntil([&] { return timerRan; }));
    window.OnCommand(kCmdShowServerLog);
    EXPECT_EQ(window.CurrentView(), CServerDlg::kViewServerLog);
    window.OnCommand(kCmdShowStatistics);
    EXPECT_FALSE(view->Walk().Start(settings.dir.filePath("mail/"), {"bulk"}));
    EXPECT_EQ(view->Value(CStatisticsView::kRowStoredMessages), "");

    release.release();
    EXPECT_TRUE(PumpUntil([&] { return view->Value(CStatisticsView::kRowStoredMessages) == "10000"; }, 60000));
    EXPECT_EQ(view->Value(CStatisticsView::kRowDiskUsage), "97.7 KB");
    view->Walk().SetWalkStartHook({});
}

TEST(StatisticsView, TheChartKeepsAnHourOfMinutesFromTheServersOwnEvents)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    CStatisticsView* view = window.StatisticsView();
    CLiveChart* chart = view->Chart();
    qint64 minute = 29000000;
    view->SetClock([&] { return QDateTime::fromSecsSinceEpoch(minute * 60); }, ProcessStartTime());
    ASSERT_TRUE(window.Engine().Start());

    // Two sessions open at once, then both gone: the minute keeps the two.
    {
        LineClient first(settings.pop3Port);
        LineClient second(settings.smtpPort);
        ASSERT_TRUE(PumpUntil([&] { return chart->Latest(0) == 2; }));
    }
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().GetStatistic(EStatistic::CurrentConnections) == 0; }));
    EXPECT_EQ(chart->Latest(0), 2);

    // A message received over SMTP counts in the minute it arrived.
    ASSERT_TRUE(window.Engine().Settings().AddEntry(EList::LocalDomains, "office.test").ok);
    {
        LineClient client(settings.smtpPort);
        ASSERT_EQ(PumpReadLine(client), "220 Larkspan Mail Server");
        for (const QByteArray& line : {QByteArray("HELO desk"), QByteArray("MAIL FROM:<a@b.test>"),
                                       QByteArray("RCPT TO:<admin@office.test>"), QByteArray("DATA")})
            ASSERT_FALSE(client.Command(line).isEmpty()) << line.constData();
        ASSERT_TRUE(client.Command("Subject: hi\r\n\r\nhello\r\n.").startsWith("250 "));
        ASSERT_TRUE(PumpUntil([&] { return chart->Latest(1) == 1; }));
    }
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().GetStatistic(EStatistic::CurrentConnections) == 0; }));
    const int points = chart->PointCount();

    // The next minute starts a point, whether the view is shown or not; a long pause gives at
    // most an hour of empty minutes, and the chart never holds more than an hour.
    minute += 1;
    ASSERT_TRUE(PumpUntil([&] { return chart->PointCount() == points + 1; }));
    EXPECT_EQ(chart->Latest(1), 0);
    EXPECT_EQ(chart->Value(1, points - 1), 1);
    minute += 500;
    ASSERT_TRUE(PumpUntil([&] { return chart->PointCount() == 60; }));
    EXPECT_EQ(chart->Summary(1), 0);
    EXPECT_EQ(chart->Summary(0), 0);
    EXPECT_EQ(chart->accessibleDescription(),
              "Connections open at once: 0 in the latest minute, at most 0 in the last hour. "
              "Messages received: 0 in the latest minute, 0 in the last hour.");
}

TEST(LiveChart, BoundedPointsSummariesDescriptionAndPalette)
{
    ConsoleApp();
    CLiveChart chart(60);
    const int most = chart.AddSeries("Open", CLiveChart::ESummary::Most);
    const int total = chart.AddSeries("Received", CLiveChart::ESummary::Total);
    chart.SetLatest(most, 4);   // a chart without points starts one
    EXPECT_EQ(chart.PointCount(), 1);
    for (int i = 1; i <= 200; ++i) {
        chart.StartPoint();
        chart.SetLatest(most, i % 7);
        chart.SetLatest(total, 1);
    }
    EXPECT_EQ(chart.PointCount(), 60);
    EXPECT_EQ(chart.Value(total, 0), 1);
    EXPECT_EQ(chart.Value(most, 59), 200 % 7);
    EXPECT_EQ(chart.Value(most, 0), 141 % 7);   // the oldest kept is point 141
    EXPECT_EQ(chart.Summary(most), 6);
    EXPECT_EQ(chart.Summary(total), 60);
    EXPECT_EQ(chart.accessibleDescription(),
              "Open: 4 in the latest minute, at most 6 in the last hour. "
              "Received: 1 in the latest minute, 60 in the last hour.");

    // The background is the palette's, dark or light.
    chart.resize(300, 160);
    for (const QColor base : {QColor(0x1e, 0x1f, 0x22), QColor(Qt::white)}) {
        QPalette palette = chart.palette();
        palette.setColor(QPalette::Base, base);
        chart.setPalette(palette);
        const QImage image = chart.grab().toImage();
        EXPECT_EQ(image.pixelColor(image.width() - 2, 2), base) << base.name().toStdString();
    }
}

} // namespace
