// The Statistics view: figures about the running server. Main thread only.
#pragma once

#include <QWidget>

class CStatisticsView : public QWidget
{
    Q_OBJECT
public:
    explicit CStatisticsView(QWidget* parent = nullptr);
};
