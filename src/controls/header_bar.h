// The header bar above the console's views: the icon and title of the view shown. The title is
// a link button; pressing it (mouse, Enter or Space) asks for the view menu, which the owner
// opens under the bar's lower left corner. Main thread only.
#pragma once

#include <QIcon>
#include <QWidget>

class CLinkButton;

class CHeaderBar : public QWidget
{
    Q_OBJECT
public:
    explicit CHeaderBar(QWidget* parent = nullptr);

    void SetTitle(const QString& title, const QIcon& icon);
    QString Title() const;
    CLinkButton* TitleButton() const { return m_title; }
    // Flat: a band of the selection colour. Otherwise the window's plain colours.
    void SetFlat(bool flat);

signals:
    void TitleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyColours();

    // Painted, not held as a pixmap, so that it is drawn sharp at the screen's current scale.
    QIcon m_icon;
    CLinkButton* m_title = nullptr;
    bool m_flat = true;
};
