/*
 * Provides a scrolling pane whose content widget stacks CTaskGroup children in a vertical layout
 * that ends in a stretch, so the groups gather at the top. AddGroup inserts each group before that
 * stretch, passes the current flat mode on, and forwards the group's CommandActivated signal.
 * m_groups keeps the groups in the order they were added and is searched by exact title. An event
 * filter on the content widget paints the background, and SetFlat passes the mode to every group
 * and repaints.
 */
#include "controls/task_pane.h"

#include "controls/flat_style.h"
#include "controls/task_group.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

CTaskPane::CTaskPane(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("taskPane"));
    setAccessibleName(tr("Tasks"));
    // With a resizable widget, the content follows the viewport's width, so the groups stretch
    // across the pane.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("taskPaneContent"));
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_layout->setSpacing(12);
    // The stretch stays the last item in the layout; AddGroup counts on this when it inserts at
    // count() - 1.
    m_layout->addStretch(1);
    setWidget(m_content);
    // The background is painted behind the groups, under the scroll area's viewport.
    m_content->installEventFilter(this);
    // There are no groups yet, so this only repaints the content widget in the flat style.
    SetFlat(true);
}

QSize CTaskPane::sizeHint() const
{
    return {210, 300};
}

int CTaskPane::WidthForLinks(const QStringList& texts) const
{
    int widest = 0;
    // The widths are measured with the pane's font.
    for (const QString& text : texts)
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    // Pane margins, group margins, the link's padding, icon and spacing, and a little air.
    return 2 * 10 + 2 * 6 + 2 * 4 + 16 + 6 + widest + 8;
}

CTaskGroup* CTaskPane::AddGroup(const QString& title)
{
    auto* group = new CTaskGroup(title, m_content);
    group->SetFlat(m_flat);
    // With two groups the count is 3 (two groups and the stretch), so the new group goes in at
    // index 2, after the others and before the stretch.
    m_layout->insertWidget(m_layout->count() - 1, group);
    m_groups.append(group);
    // A signal-to-signal connection: a link's command number passes through the group and then the
    // pane unchanged.
    connect(group, &CTaskGroup::CommandActivated, this, &CTaskPane::CommandActivated);
    // A widget added to a parent that is already visible is not shown on its own.
    group->show();
    return group;
}

bool CTaskPane::RemoveGroup(const QString& title)
{
    // Only the first group with that title is removed; others with the same title stay.
    CTaskGroup* group = FindGroup(title);
    if (!group)
        return false;
    m_groups.removeOne(group);
    m_layout->removeWidget(group);
    // The click that removes a group may come from one of its own links.
    group->hide();
    // The group is gone from the list and the layout at once, but it is deleted only when control
    // returns to the event loop.
    group->deleteLater();
    return true;
}

CTaskGroup* CTaskPane::FindGroup(const QString& title) const
{
    for (CTaskGroup* group : m_groups) {
        // The comparison is exact and case-sensitive.
        if (group->Title() == title)
            return group;
    }
    return nullptr;
}

QStringList CTaskPane::GroupTitles() const
{
    QStringList titles;
    for (const CTaskGroup* group : m_groups)
        titles.append(group->Title());
    return titles;
}

void CTaskPane::SetFlat(bool flat)
{
    m_flat = flat;
    for (CTaskGroup* group : m_groups)
        group->SetFlat(flat);
    m_content->update();
}

bool CTaskPane::eventFilter(QObject* watched, QEvent* event)
{
    // The event goes on to m_content afterwards, and it paints nothing itself, so the groups are
    // drawn over this fill.
    if (watched == m_content && event->type() == QEvent::Paint) {
        QPainter painter(m_content);
        // The pane's palette is used here, not the content widget's.
        const QPalette& p = palette();
        if (m_flat) {
            // A wash of the selection colour over the window colour, lighter at the bottom.
            QLinearGradient wash(0, 0, 0, m_content->height());
            wash.setColorAt(0, CFlatStyle::Mix(p.color(QPalette::Window), p.color(QPalette::Highlight), 0.28));
            wash.setColorAt(1, CFlatStyle::Mix(p.color(QPalette::Window), p.color(QPalette::Highlight), 0.12));
            painter.fillRect(m_content->rect(), wash);
        } else {
            painter.fillRect(m_content->rect(), p.color(QPalette::Window));
        }
    }
    return QScrollArea::eventFilter(watched, event);
}
