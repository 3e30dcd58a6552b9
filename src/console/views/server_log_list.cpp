#include "console/views/server_log_list.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

namespace {
// The message as the session reported it, line ends and all; the list shows it with plain line
// breaks.
constexpr int kMessageRole = Qt::UserRole;
constexpr int kMinimumColumnWidth = 10;
} // namespace

CServerLogList::CServerLogList(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("serverLog"));
    setAccessibleName(tr("Server Log"));
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    // Rows of a multi-line reply are taller than the others.
    setUniformRowHeights(false);
    setWordWrap(false);
    setSortingEnabled(false);
    // The thirteen blanks after "Time" make its column wide enough for the times.
    setHeaderLabels({QStringLiteral("Time             "), QStringLiteral("Thread ID"), QStringLiteral("Message")});
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    // The message column is sized by the list (FitMessageColumn): a stretched last column would
    // be only as wide as the window and cut long messages with "...".
    header()->setStretchLastSection(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    FitColumns();
}

void CServerLogList::AddRow(const QString& time, const QString& threadId, const QString& message,
                            int maxEntries)
{
    if (topLevelItemCount() > maxEntries)
        clear();
    // Follow new rows only while the reader is at the end of the list. A busy server reports
    // many rows at once: the list scrolls once for all of them, when they have been added.
    const QScrollBar* bar = verticalScrollBar();
    const bool follow = m_scrollPending || bar->value() == bar->maximum();
    QString shown = message;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* row = new QTreeWidgetItem({time, threadId, shown});
    row->setData(2, kMessageRole, message);
    for (int column = 0; column < columnCount(); ++column)
        row->setToolTip(column, shown);
    addTopLevelItem(row);
    // The first row of an emptied list measures afresh.
    if (topLevelItemCount() == 1)
        m_messageWidth = header()->sectionSizeHint(2);
    m_messageWidth = std::max(m_messageWidth, sizeHintForIndex(indexFromItem(row, 2)).width());
    FitMessageColumn();
    if (follow && !m_scrollPending) {
        m_scrollPending = true;
        QTimer::singleShot(0, this, [this] {
            m_scrollPending = false;
            scrollToBottom();
        });
    }
}

QByteArray CServerLogList::ContentsText() const
{
    QByteArray text;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = topLevelItem(i);
        QString message = row->data(2, kMessageRole).toString();
        if (message.isNull())
            message = row->text(2);
        text += (row->text(0) + QStringLiteral(" [") + row->text(1) + QStringLiteral("] ") + message).toUtf8();
        text += "\r\n";
    }
    return text;
}

void CServerLogList::FitColumns()
{
    for (int column = 0; column < columnCount(); ++column) {
        int width = header()->sectionSizeHint(column);
        width = std::max(width, sizeHintForColumn(column));
        header()->resizeSection(column, std::max(width, kMinimumColumnWidth));
    }
    m_messageWidth = header()->sectionSize(2);
    FitMessageColumn();
}

void CServerLogList::FitMessageColumn()
{
    const int rest = viewport()->width() - header()->sectionSize(0) - header()->sectionSize(1);
    const int width = std::max({m_messageWidth, rest, kMinimumColumnWidth});
    if (header()->sectionSize(2) != width)
        header()->resizeSection(2, width);
}

void CServerLogList::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    FitMessageColumn();
}
