// A focusable text button drawn as a link: an optional small icon, the text in the widget's
// foreground colour, underlined while hovered or focused, and an optional arrow after the text
// (down or right) for items that open or fold something. The task pane's links and group titles
// and the header bar's title are link buttons, so the keyboard reaches them with Tab, Enter or
// Space presses them, and screen readers see them as buttons with a press action.
// The parent paints what lies behind them. Main thread only.
#pragma once

#include <QAbstractButton>

class CLinkButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class EArrow { None, Down, Right };

    explicit CLinkButton(const QString& text, QWidget* parent = nullptr);

    void SetArrow(EArrow arrow);
    EArrow Arrow() const { return m_arrow; }
    // Underline on hover and focus (links); titles keep their text plain.
    void SetUnderlineOnHover(bool underline) { m_underline = underline; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int ArrowWidth() const;

    EArrow m_arrow = EArrow::None;
    bool m_underline = true;
    bool m_hovered = false;
};
