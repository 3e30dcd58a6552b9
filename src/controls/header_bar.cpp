#include "controls/header_bar.h"

#include <QPainter>

CHeaderBar::CHeaderBar(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption)
{
}

void CHeaderBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, m_caption);
}
