// The User Accounts view: the accounts of the server, added, edited and deleted here.
// Main thread only.
#pragma once

#include <QWidget>

class CUserAccountsView : public QWidget
{
    Q_OBJECT
public:
    explicit CUserAccountsView(QWidget* parent = nullptr);

    // The view's task links (add, edit, delete an account), passed on by the main window.
    void OnCommand(int command);
};
