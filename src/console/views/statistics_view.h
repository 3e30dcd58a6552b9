// The Statistics view: ten rows of figures about the running server (connections, mailboxes,
// stored and badmailed messages, disk usage, the most connections at once, when the program
// started and how long it has run), and beside them a chart of the last hour, one point a
// minute: the most connections open at once and the messages received.
//
// A one-second timer refreshes the figures while the view is shown; the three figures that walk
// the mail store are counted on every eleventh refresh, on a thread of their own, so that the
// window answers however many files there are. The chart records whether shown or not.
// Main thread only.
#pragma once

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <functional>

class CLiveChart;
class CMailStoreWalk;
class CServerEngine;
class QTreeWidget;
struct SMailStoreFigures;

class CStatisticsView : public QWidget
{
    Q_OBJECT
public:
    // The rows, in their order.
    enum ERow : int {
        kRowTotalConnections,
        kRowCurrentConnections,
        kRowMailboxes,
        kRowStoredMessages,
        kRowBadmailMessages,
        kRowDiskUsage,
        kRowSeparator,
        kRowMostSimultaneous,
        kRowRunningSince,
        kRowUptime,
        kRowCount
    };

    explicit CStatisticsView(CServerEngine& engine, QWidget* parent = nullptr);
    ~CStatisticsView() override;

    // Fills the figures; every eleventh call also starts a count of the mail store.
    void RefreshStatistics();
    QString Value(int row) const;
    QTreeWidget* List() const { return m_list; }
    CLiveChart* Chart() const { return m_chart; }
    CMailStoreWalk& Walk() const { return *m_walk; }

    // The clock the view reads the time from, and when the program started (tests and the
    // screenshots set both; by default the system clock and the process's start).
    void SetClock(std::function<QDateTime()> now, const QDateTime& started);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnTimer();
    void ShowMailStoreFigures(const SMailStoreFigures& figures);
    void SetValue(int row, const QString& text);
    // Starts a new chart point for every minute passed since the last one.
    void FollowMinute();

    CServerEngine& m_engine;
    QTreeWidget* m_list = nullptr;
    CLiveChart* m_chart = nullptr;
    CMailStoreWalk* m_walk = nullptr;
    QTimer m_timer;
    bool m_visible = false;
    // Starts at 9, so that the refresh at creation leaves the mail store figures to the first
    // refresh while the view is shown.
    int m_slowCycle = 9;
    std::function<QDateTime()> m_now;
    QDateTime m_started;
    qint64 m_chartMinute = -1;
    int m_connectionsSeries = 0;
    int m_messagesSeries = 0;
};
