/*
 * Shows a fixed list of server figures above a CLiveChart of the last hour. A one-second timer
 * calls OnTimer, which always advances the chart to the current minute through FollowMinute and
 * refreshes the figures only while the view is shown; showEvent refreshes at once. Engine figures
 * are read on each refresh, while the mail store figures come from a CMailStoreWalk started every
 * eleventh refresh and arrive through Finished in ShowMailStoreFigures. The engine's session and
 * message signals update the current chart point, and m_now, replaceable by SetClock, is the time
 * source for both the chart minute and the uptime.
 */
#include "console/views/statistics_view.h"

#include "accounts/account_store.h"
#include "console/list_columns.h"
#include "console/mail_store_walk.h"
#include "console/statistics_figures.h"
#include "controls/live_chart.h"
#include "engine/server_engine.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Indexed by ERow; the empty name is the separator row, disabled below.
const char* const kRowNames[CStatisticsView::kRowCount] = {
    "Total Connections",
    "Current Connections",
    "Number of Mailboxes",
    "Number of Stored Messages",
    "Number of Badmailed Messages",
    "Disk Usage",
    "",
    "Max.Simultaneous Connections",
    "Running Since",
    "Total Uptime",
};
constexpr int kRefreshMs = 1000;
// The mail store figures are counted on every eleventh refresh.
constexpr int kSlowCycle = 10;
// Points the chart holds, which also caps how many minutes FollowMinute fills in after a pause.
constexpr int kChartMinutes = 60;
} // namespace

CStatisticsView::CStatisticsView(CServerEngine& engine, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_walk(new CMailStoreWalk(this))
{
    setObjectName(QStringLiteral("statisticsView"));
    setAccessibleName(tr("Statistics"));
    m_now = [] { return QDateTime::currentDateTime(); };
    m_started = ProcessStartTime();

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("statisticsList"));
    m_list->setAccessibleName(tr("Statistics"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setSectionsMovable(false);
    for (const char* name : kRowNames)
        m_list->addTopLevelItem(new QTreeWidgetItem({QLatin1String(name), QString()}));
    // No flags: the separator row can be neither selected nor focused.
    m_list->topLevelItem(kRowSeparator)->setFlags(Qt::NoItemFlags);

    auto* chartTitle = new QLabel(tr("The last hour, minute by minute:"), this);
    chartTitle->setObjectName(QStringLiteral("activityChartTitle"));
    m_chart = new CLiveChart(kChartMinutes, this);
    m_chart->setObjectName(QStringLiteral("activityChart"));
    m_chart->setAccessibleName(tr("Activity in the last hour"));
    m_chart->SetPeriodTexts(tr("minute"), tr("the last hour"), tr("an hour ago"), tr("now"));
    m_connectionsSeries = m_chart->AddSeries(tr("Connections open at once"), CLiveChart::ESummary::Most);
    m_messagesSeries = m_chart->AddSeries(tr("Messages received"), CLiveChart::ESummary::Total);
    chartTitle->setBuddy(m_chart);

    // The figures take the height of their rows; the chart the room below them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(4);
    layout->addWidget(m_list, 0);
    layout->addSpacing(4);
    layout->addWidget(chartTitle);
    layout->addWidget(m_chart, 1);

    connect(m_walk, &CMailStoreWalk::Finished, this, &CStatisticsView::ShowMailStoreFigures);
    connect(&m_engine, &CServerEngine::SessionsChanged, this, [this](int open) {
        // Starting the current minute's point first keeps the value out of an earlier minute's
        // point.
        FollowMinute();
        // The connections series keeps the most seen in the minute: 3, then 5, then 2 leaves 5.
        m_chart->SetLatest(m_connectionsSeries, std::max<qint64>(m_chart->Latest(m_connectionsSeries), open));
    });
    connect(&m_engine, &CServerEngine::MessagesReceived, this, [this](int count) {
        FollowMinute();
        // The messages series adds up: counts of 2 and 3 in one minute give 5.
        m_chart->SetLatest(m_messagesSeries, m_chart->Latest(m_messagesSeries) + count);
    });
    // With m_chartMinute at -1, this starts exactly one point.
    FollowMinute();

    RefreshStatistics();
    FitColumns(m_list);
    // Header, frame on both sides and every row's height: the list is fixed to show all rows
    // without a scroll bar, and the chart takes the rest.
    int rowsHeight = m_list->header()->sizeHint().height() + 2 * m_list->frameWidth();
    for (int row = 0; row < kRowCount; ++row)
        rowsHeight += m_list->visualItemRect(m_list->topLevelItem(row)).height();
    m_list->setFixedHeight(rowsHeight + 2);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(&m_timer, &QTimer::timeout, this, &CStatisticsView::OnTimer);
    m_timer.start(kRefreshMs);
}

CStatisticsView::~CStatisticsView() = default;

QString CStatisticsView::Value(int row) const
{
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    // A row outside the list gives an empty string.
    return item ? item->text(1) : QString();
}

void CStatisticsView::SetValue(int row, const QString& text)
{
    // The text is set only when it differs, so unchanged figures cause no item update.
    if (QTreeWidgetItem* item = m_list->topLevelItem(row); item && item->text(1) != text)
        item->setText(1, text);
}

void CStatisticsView::OnTimer()
{
    // The chart keeps its minutes while the view is hidden; the figures are read only while
    // someone can see them.
    FollowMinute();
    if (m_visible)
        RefreshStatistics();
}

void CStatisticsView::SetClock(std::function<QDateTime()> now, const QDateTime& started)
{
    m_now = std::move(now);
    m_started = started;
}

void CStatisticsView::RefreshStatistics()
{
    SetValue(kRowTotalConnections, QString::number(m_engine.GetStatistic(EStatistic::TotalConnections)));
    SetValue(kRowCurrentConnections, QString::number(m_engine.GetStatistic(EStatistic::CurrentConnections)));
    SetValue(kRowMailboxes, QString::number(m_engine.GetStatistic(EStatistic::Mailboxes)));
    // Pre-increment from 9: the first call reaches 10 and does not walk, the second reaches 11,
    // starts the walk and resets to 0; after that every eleventh call walks.
    if (++m_slowCycle > kSlowCycle) {
        m_slowCycle = 0;
        // The figures arrive when the walk has ended; until then the last ones stay.
        m_walk->Start(m_engine.Config().MailFolder(), m_engine.Accounts().UserNames());
    }
    SetValue(kRowMostSimultaneous, QString::number(m_engine.GetStatistic(EStatistic::MostSimultaneous)));
    SetValue(kRowRunningSince, FormatRunningSince(m_started));
    // Seconds from the recorded start to the view's clock.
    SetValue(kRowUptime, FormatUptime(m_started.secsTo(m_now())));
}

void CStatisticsView::ShowMailStoreFigures(const SMailStoreFigures& figures)
{
    SetValue(kRowStoredMessages, QString::number(figures.storedMessages));
    SetValue(kRowBadmailMessages, QString::number(figures.badmailMessages));
    SetValue(kRowDiskUsage, FormatSize(figures.diskUsage));
}

void CStatisticsView::FollowMinute()
{
    // Whole minutes since the epoch: 125 seconds is minute 2.
    const qint64 minute = m_now().toSecsSinceEpoch() / 60;
    if (minute == m_chartMinute)
        return;
    // After a pause longer than the chart (a suspended machine), an hour of empty points.
    const qint64 passed = m_chartMinute < 0 ? 1 : std::clamp<qint64>(minute - m_chartMinute, 0, kChartMinutes);
    m_chartMinute = minute;
    // Read once: every point filled in gets the count open now.
    const int open = int(m_engine.GetStatistic(EStatistic::CurrentConnections));
    for (qint64 i = 0; i < passed; ++i) {
        m_chart->StartPoint();
        // Sessions still open when a minute begins are open in it.
        m_chart->SetLatest(m_connectionsSeries, open);
    }
}

void CStatisticsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Lets OnTimer refresh the figures on its ticks.
    m_visible = true;
    // Figures switched to are fresh at once rather than after the next tick.
    RefreshStatistics();
}

void CStatisticsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // While hidden, the timer only advances the chart.
    m_visible = false;
}
