// The IP Filter view: the filter mode and the addresses and ranges it applies to.
// Main thread only.
#pragma once

#include <QWidget>

class CIpFilterView : public QWidget
{
    Q_OBJECT
public:
    explicit CIpFilterView(QWidget* parent = nullptr);

    // The view's task links (add, edit, delete an address), passed on by the main window.
    void OnCommand(int command);
};
