/*
 * Lays out a fixed-height bar whose icon is painted directly rather than held by a child widget,
 * followed by the bold title button and a stretch. SetFlat picks between a highlight gradient and
 * the plain window colour. ApplyColours copies the bar's palette into the title with a matching
 * text colour and reruns on every palette change, and paintEvent draws the background and the
 * icon.
 */
#include "controls/header_bar.h"

#include "controls/flat_style.h"
#include "controls/link_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>

namespace {
constexpr int kIconSize = 24;
constexpr int kMargin = 8;
} // namespace

CHeaderBar::CHeaderBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("headerBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMargin, 4, kMargin, 4);
    layout->setSpacing(6);
    // Reserves the icon's width; paintEvent draws the icon at x = kMargin in this gap, matching
    // the left contents margin.
    layout->addSpacing(kIconSize);
    m_title = new CLinkButton(QString(), this);
    m_title->setObjectName(QStringLiteral("headerTitle"));
    m_title->SetArrow(CLinkButton::EArrow::Down);
    m_title->SetUnderlineOnHover(false);
    m_title->setAccessibleDescription(tr("Opens the menu of views"));
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_title->setFont(font);
    layout->addWidget(m_title);
    layout->addStretch(1);
    // 24 + 2 × 8 = 40 pixels keeps the icon clear of the top and bottom edges.
    setMinimumHeight(kIconSize + 2 * kMargin);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(m_title, &QAbstractButton::clicked, this, &CHeaderBar::TitleClicked);
    ApplyColours();
}

void CHeaderBar::SetTitle(const QString& title, const QIcon& icon)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
    // The title's width follows its text, so the layout must ask again for its size.
    m_title->updateGeometry();
    m_icon = icon;
    update();
}

QString CHeaderBar::Title() const
{
    return m_title->text();
}

void CHeaderBar::SetFlat(bool flat)
{
    m_flat = flat;
    ApplyColours();
    update();
}

void CHeaderBar::ApplyColours()
{
    QPalette titlePalette = palette();
    // On the flat band the title takes the highlighted text colour so it reads on the selection
    // colour; CLinkButton paints with its foreground role, which is set to WindowText below.
    titlePalette.setColor(QPalette::WindowText, palette().color(m_flat ? QPalette::HighlightedText
                                                                       : QPalette::WindowText));
    m_title->setPalette(titlePalette);
    m_title->setForegroundRole(QPalette::WindowText);
}

void CHeaderBar::changeEvent(QEvent* event)
{
    // The title's palette is an explicit copy, so without this a desktop palette change would
    // leave it with the old colours.
    if (event->type() == QEvent::PaletteChange)
        ApplyColours();
    QWidget::changeEvent(event);
}

void CHeaderBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& p = palette();
    if (m_flat) {
        QLinearGradient band(0, 0, width(), 0);
        band.setColorAt(0, p.color(QPalette::Highlight));
        // The band fades from the selection colour at the left to 35 % of the way towards the
        // window colour at the right.
        band.setColorAt(1, CFlatStyle::Mix(p.color(QPalette::Highlight), p.color(QPalette::Window), 0.35));
        painter.fillRect(rect(), band);
    } else {
        painter.fillRect(rect(), p.color(QPalette::Window));
        painter.setPen(p.color(QPalette::Mid));
        painter.drawLine(0, height() - 1, width(), height() - 1);
    }
    // Centred vertically: in a 40 pixel bar the icon starts at (40 − 24) / 2 = 8.
    m_icon.paint(&painter, QRect(kMargin, (height() - kIconSize) / 2, kIconSize, kIconSize));
}
