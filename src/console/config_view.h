// The Configuration view: one tab control that fills it, with the configuration pages in the
// order General, Advanced, Domains, Relay, Forward Rules. Main thread only.
#pragma once

#include <QWidget>

class QTabWidget;

class CConfigView : public QWidget
{
    Q_OBJECT
public:
    explicit CConfigView(QWidget* parent = nullptr);

    QTabWidget* Tabs() const { return m_tabs; }

private:
    QTabWidget* m_tabs = nullptr;
};
