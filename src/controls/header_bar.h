// The console's header bar: a caption drawn over a flat band above a view.
#pragma once

#include <QWidget>

class CHeaderBar : public QWidget
{
    Q_OBJECT
public:
    explicit CHeaderBar(const QString& caption, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(200, 28); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
};
