/*
 * Builds a foldable group: a bold title button above a body widget that holds a column of link
 * buttons, laid out in vertical layouts with no spacing. A click on the title calls SetExpanded
 * with the opposite state, which shows or hides the body and swaps the title's arrow and
 * accessible text. A click on a link sends its command number out through CommandActivated.
 * ApplyColours copies the group's palette onto the title and every link, and runs again whenever a
 * link is added, the flat mode changes or the palette changes. paintEvent draws the frame behind
 * the children: a rounded panel and a band in flat mode, or a strip and an outline otherwise.
 */
#include "controls/task_group.h"

#include "controls/flat_style.h"
#include "controls/link_button.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

CTaskGroup::CTaskGroup(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("taskGroup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_title = new CLinkButton(title, this);
    m_title->setObjectName(QStringLiteral("taskGroupTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->SetUnderlineOnHover(false);
    // The 4 extra pixels give the title some room around its bold text; for example, a hint of 20
    // becomes a minimum height of 24.
    m_title->setMinimumHeight(m_title->sizeHint().height() + 4);
    layout->addWidget(m_title);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    // The 6-pixel side margins are among the figures the pane's WidthForLinks adds up, so the two
    // must change together.
    m_bodyLayout->setContentsMargins(6, 4, 6, 6);
    m_bodyLayout->setSpacing(0);
    layout->addWidget(m_body);

    // The lambda reads m_expanded when the click arrives, so each click flips whatever the state
    // is then.
    connect(m_title, &QAbstractButton::clicked, this, [this] { SetExpanded(!m_expanded); });
    // Sets the arrow and the accessible text for the first time; the m_expanded default alone sets
    // neither.
    SetExpanded(true);
    ApplyColours();
}

QString CTaskGroup::Title() const
{
    return m_title->text();
}

CLinkButton* CTaskGroup::AddLink(int command, const QIcon& icon, const QString& text)
{
    auto* link = new CLinkButton(text, m_body);
    // Two links with the same command number get the same object name.
    link->setObjectName(QStringLiteral("taskLink%1").arg(command));
    link->setIcon(icon);
    link->setIconSize(QSize(16, 16));
    m_bodyLayout->addWidget(link);
    m_links.append(link);
    // The command is captured by value, so each link emits its own number.
    connect(link, &QAbstractButton::clicked, this, [this, command] { emit CommandActivated(command); });
    // Colours every link again, the new one included, so that it also takes the flat link colour.
    ApplyColours();
    return link;
}

void CTaskGroup::SetExpanded(bool expanded)
{
    m_expanded = expanded;
    // A hidden body lets the layout shrink the group to its title; paintEvent then skips the
    // rounded panel.
    m_body->setVisible(expanded);
    m_title->SetArrow(expanded ? CLinkButton::EArrow::Down : CLinkButton::EArrow::Right);
    m_title->setAccessibleDescription(expanded ? tr("Expanded group: press to fold it")
                                               : tr("Folded group: press to expand it"));
}

void CTaskGroup::SetFlat(bool flat)
{
    m_flat = flat;
    ApplyColours();
    // The frame drawn by paintEvent depends on m_flat, while ApplyColours changes only the
    // children's palettes, so the group repaints itself as well.
    update();
}

void CTaskGroup::ApplyColours()
{
    const QPalette base = palette();
    QPalette titlePalette = base;
    QPalette linkPalette = base;
    if (m_flat) {
        // The title text uses HighlightedText because paintEvent puts the title on a band of the
        // Highlight colour.
        titlePalette.setColor(QPalette::WindowText, base.color(QPalette::HighlightedText));
        linkPalette.setColor(QPalette::WindowText,
                             CFlatStyle::Readable(base.color(QPalette::Link), base.color(QPalette::Base),
                                                  base.color(QPalette::Text)));
    }
    m_title->setPalette(titlePalette);
    // Buttons normally draw their text in the ButtonText role; switching them to WindowText makes
    // them use the colour set above.
    m_title->setForegroundRole(QPalette::WindowText);
    for (CLinkButton* link : m_links) {
        link->setPalette(linkPalette);
        link->setForegroundRole(QPalette::WindowText);
    }
}

void CTaskGroup::changeEvent(QEvent* event)
{
    // The children hold palettes of their own, copied from this one, so they would keep the old
    // colours unless they are copied again here.
    if (event->type() == QEvent::PaletteChange)
        ApplyColours();
    QWidget::changeEvent(event);
}

void CTaskGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& p = palette();
    const QRect titleRect = m_title->geometry();
    if (m_flat) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor border = CFlatStyle::Mix(p.color(QPalette::Highlight), p.color(QPalette::Window), 0.5);
        if (m_expanded) {
            painter.setPen(border);
            painter.setBrush(p.color(QPalette::Base));
            // The half-pixel inset centres the antialiased one-pixel pen on pixel centres inside
            // the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.color(QPalette::Highlight));
        QPainterPath band;
        // Winding fill makes the overlapping rounded rectangle and plain rectangle one solid
        // shape; simplified() then merges them into a single outline.
        band.setFillRule(Qt::WindingFill);
        band.addRoundedRect(QRectF(titleRect), 4, 4);
        if (m_expanded) // square lower corners where the panel goes on
            band.addRect(QRectF(titleRect).adjusted(0, titleRect.height() / 2.0, 0, 0));
        painter.drawPath(band.simplified());
    } else {
        // Without flat mode, only the title strip is filled and the whole group is outlined in the
        // Mid colour.
        painter.fillRect(titleRect, p.color(QPalette::Button));
        painter.setPen(p.color(QPalette::Mid));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
