// The Home view: the console's start page. A heading and six large buttons, each of which
// sends its command to the main window exactly as the menu would. Main thread only.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

class CHomeView : public QWidget
{
    Q_OBJECT
public:
    explicit CHomeView(QWidget* parent = nullptr);

    // The button that sends `command`, or nullptr.
    QToolButton* Button(int command) const;
    // Flat: borderless buttons on the base colour. Otherwise the platform's plain buttons.
    void SetFlat(bool flat);

signals:
    void CommandRequested(int command);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_heading = nullptr;
    QList<QToolButton*> m_buttons;
    bool m_flat = true;
};
