/*
 * Gives the console a flat look by wrapping Fusion in a proxy: the overrides repaint tool buttons,
 * menu bars and tool bars, and every other element goes to Fusion unchanged. The static helpers
 * build on one another: Mix blends two colours, HoverFill and the tool button border are blends of
 * palette roles, and Contrast, built on the luminance function, lets Readable and other callers
 * test a colour against its background.
 */
#include "controls/flat_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace {
// Relative luminance after WCAG 2.1.
qreal Luminance(const QColor& colour)
{
    // Each channel is turned from its stored, gamma-encoded value into linear light before
    // weighting, so white gives 1 and black gives 0.
    auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

qreal CFlatStyle::Contrast(const QColor& a, const QColor& b)
{
    const qreal la = Luminance(a);
    const qreal lb = Luminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter, and the
    // added 0.05 keeps black from dividing by zero: white against black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

CFlatStyle::CFlatStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor CFlatStyle::Mix(const QColor& a, const QColor& b, qreal amount)
{
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    // A straight blend per channel: amount 0 gives a, 1 gives b and 0.5 the midpoint; the result
    // is opaque whatever the inputs' alpha.
    return QColor::fromRgbF(x.redF() + (y.redF() - x.redF()) * amount,
                            x.greenF() + (y.greenF() - x.greenF()) * amount,
                            x.blueF() + (y.blueF() - x.blueF()) * amount);
}

QColor CFlatStyle::Readable(const QColor& preferred, const QColor& background, const QColor& fallback)
{
    // 4.5 is the contrast that body text needs to be read comfortably.
    return Contrast(preferred, background) >= 4.5 ? preferred : fallback;
}

QColor CFlatStyle::HoverFill(const QPalette& palette, bool pressed)
{
    // Hovering blends a quarter of the way towards the selection colour, pressing nearly half.
    return Mix(palette.color(QPalette::Button), palette.color(QPalette::Highlight), pressed ? 0.45 : 0.25);
}

void CFlatStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    // State_On counts as pressed, so a checked tool button stays tinted; hover counts only while
    // the button is enabled.
    case PE_PanelButtonTool: {
        // Tool buttons have no bevel: a tinted area with a border of the selection colour.
        const bool pressed = option->state & (State_Sunken | State_On);
        const bool hovered = (option->state & State_MouseOver) && (option->state & State_Enabled);
        // An idle button draws no panel at all and shows its parent's background.
        if (!pressed && !hovered)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Mix(option->palette.color(QPalette::Highlight),
                            option->palette.color(QPalette::Button), 0.2));
        painter->setBrush(HoverFill(option->palette, pressed));
        // Inset by half a pixel so the one-pixel antialiased border lies on pixel centres inside
        // the rect.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->restore();
        return;
    }
    case PE_PanelMenuBar:
    case PE_PanelToolBar:
        // The plain window colour replaces Fusion's own bar painting.
        painter->fillRect(option->rect, option->palette.color(QPalette::Window));
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void CFlatStyle::drawControl(ControlElement element, const QStyleOption* option,
                             QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    case CE_MenuBarEmptyArea:
        painter->fillRect(option->rect, option->palette.color(QPalette::Window));
        return;
    case CE_ToolBar:
        painter->fillRect(option->rect, option->palette.color(QPalette::Window));
        return;
    default:
        QProxyStyle::drawControl(element, option, painter, widget);
    }
}
