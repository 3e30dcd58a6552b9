// The console's flat look: a proxy over the Fusion style that draws tool buttons, menus and
// frames as flat areas tinted from the palette, so a dark desktop palette gives a dark console.
// The colour helpers are shared with the custom controls (task pane, header bar).
#pragma once

#include <QColor>
#include <QPalette>
#include <QProxyStyle>

class CFlatStyle : public QProxyStyle
{
    Q_OBJECT
public:
    CFlatStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

    // `a` moved towards `b` by `amount` (0 to 1).
    static QColor Mix(const QColor& a, const QColor& b, qreal amount);
    // The contrast ratio of two colours after WCAG 2.1, from 1 (the same) to 21.
    static qreal Contrast(const QColor& a, const QColor& b);
    // `preferred` when it reads well on `background`, otherwise `fallback`: a palette's link
    // colour is not always chosen for its dark background.
    static QColor Readable(const QColor& preferred, const QColor& background, const QColor& fallback);
    // The tint of a hovered or pressed flat area.
    static QColor HoverFill(const QPalette& palette, bool pressed);
};
