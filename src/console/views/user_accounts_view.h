// The User Accounts view: the server's accounts (user name and full name), newest first, added,
// edited and deleted here through the settings interface. The list shows what the settings
// store holds: it is read again after every change and whenever the view is shown, so that
// accounts changed meanwhile by larkspanctl appear too. A refused change is said in a message
// with its reason, and the dialog opens again with what was typed. Main thread only.
#pragma once

#include <QWidget>

class CSettingsService;
class QLabel;
class QTreeWidget;
struct SChangeResult;

class CUserAccountsView : public QWidget
{
    Q_OBJECT
public:
    explicit CUserAccountsView(CSettingsService& settings, QWidget* parent = nullptr);

    // The view's task links (add, edit, delete an account), passed on by the main window.
    void OnCommand(int command);

    // Reads the accounts from the store again; the selection stays on the same names.
    void Reload();
    QTreeWidget* List() const { return m_list; }
    // The user names in the order shown.
    QStringList ShownNames() const;
    // Selects the account of that name (without regard to case) alone.
    void SelectAccount(const QString& userName);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void AddAccount();
    void EditAccount();
    void DeleteAccount();
    // The first selected account in the order shown, or empty.
    QString SelectedName() const;
    void ShowOutcome(const QString& what, const SChangeResult& result);

    CSettingsService& m_settings;
    QTreeWidget* m_list;
    QLabel* m_outcome;
};
