/*
 * Paints a text button as a link: an optional icon, then the elided text, then an optional arrow
 * after the text's real end, and a focus frame. sizeHint and paintEvent share the padding, the
 * spacing and ArrowWidth, so the width measured is the width painted. Hover and focus switch the
 * underline through m_hovered and hasFocus, and Enter is turned into a click.
 */
#include "controls/link_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <cmath>

namespace {
constexpr int kPadding = 4;
constexpr int kSpacing = 6;
} // namespace

CLinkButton::CLinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CLinkButton::SetArrow(EArrow arrow)
{
    m_arrow = arrow;
    updateGeometry();
    update();
}

int CLinkButton::ArrowWidth() const
{
    // Half the font height for the arrow plus the gap before it: a font 16 pixels high gives 8 + 6
    // = 14.
    return m_arrow == EArrow::None ? 0 : fontMetrics().height() / 2 + kSpacing;
}

QSize CLinkButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The text's advance is fractional; rounded down, the painter would elide its last letters.
    const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    // For example, an advance of 50.3 rounds up to 51; with no icon or arrow and a 16 pixel font
    // the hint is 8 + 51 = 59 by 16 + 8 = 24.
    int width = 2 * kPadding + textWidth + ArrowWidth();
    int height = metrics.height() + 2 * kPadding;
    if (!icon().isNull()) {
        width += iconSize().width() + kSpacing;
        height = std::max(height, iconSize().height() + 2 * kPadding);
    }
    return {width, height};
}

// Always counts the icon's width and spacing, even without an icon, plus three line heights for
// the text.
QSize CLinkButton::minimumSizeHint() const
{
    // Long texts are elided rather than widening the pane.
    return {2 * kPadding + iconSize().width() + kSpacing + fontMetrics().height() * 3, sizeHint().height()};
}

void CLinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect area = rect().adjusted(kPadding, 0, -kPadding, 0);
    const bool enabled = isEnabled();
    if (!icon().isNull()) {
        const QRect iconRect(area.left(), (height() - iconSize().height()) / 2, iconSize().width(),
                             iconSize().height());
        icon().paint(&painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        // The text starts one spacing to the right of the icon; without an icon it starts at the
        // padding.
        area.setLeft(iconRect.right() + 1 + kSpacing);
    }
    QFont font = this->font();
    if (m_underline && enabled && (m_hovered || hasFocus()))
        font.setUnderline(true);
    painter.setFont(font);
    // Disabled buttons take the disabled colour group of their foreground role; enabled ones
    // always take the active group.
    const QColor colour = palette().color(enabled ? QPalette::Active : QPalette::Disabled, foregroundRole());
    painter.setPen(colour);
    const int arrowWidth = ArrowWidth();
    const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, area.width() - arrowWidth);
    QRect textRect;
    // textRect receives the drawn text's bounds, so the arrow follows the text, even when elided,
    // instead of sitting at the button's right edge.
    painter.drawText(area.adjusted(0, 0, -arrowWidth, 0), Qt::AlignVCenter | Qt::AlignLeft, shown, &textRect);

    if (m_arrow != EArrow::None) {
        QStyleOption arrow;
        arrow.initFrom(this);
        // The style draws its arrow in one of these roles, so both are set to the text colour to
        // make the arrow match the text.
        arrow.palette.setColor(QPalette::ButtonText, colour);
        arrow.palette.setColor(QPalette::WindowText, colour);
        const int size = fontMetrics().height() / 2;
        arrow.rect = QRect(textRect.right() + kSpacing, (height() - size) / 2, size, size);
        style()->drawPrimitive(m_arrow == EArrow::Down ? QStyle::PE_IndicatorArrowDown
                                                       : QStyle::PE_IndicatorArrowRight,
                               &arrow, &painter, this);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void CLinkButton::keyPressEvent(QKeyEvent* event)
{
    // Links follow the habit of the web: Enter presses them as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CLinkButton::enterEvent(QEnterEvent* event)
{
    // Read by paintEvent to decide the underline.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CLinkButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
