// The IP Filter view: the filter mode and the addresses, ranges and patterns it applies to
// (description, address, end of the range), edited through the settings interface. The list
// shows what the settings store holds: it is read again after every change and whenever the
// view is shown. Choosing "Accept connections only from specified IP addresses" with an empty
// list, or removing the last entry in that mode, would lock every client out, so the view asks
// first. Changes reach the connections accepted after them. Main thread only.
#pragma once

#include <QWidget>

class CSettingsService;
class QComboBox;
class QLabel;
class QTreeWidget;
struct SChangeResult;

class CIpFilterView : public QWidget
{
    Q_OBJECT
public:
    explicit CIpFilterView(CSettingsService& settings, QWidget* parent = nullptr);

    // The view's task links (add, edit, delete an address), passed on by the main window.
    void OnCommand(int command);

    // Reads the list and the mode from the store again; the selection stays on the same entry.
    void Reload();
    QTreeWidget* List() const { return m_list; }
    QComboBox* ModeList() const { return m_mode; }
    // The stored entry of each row, in the order shown.
    QStringList ShownEntries() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void AddAddress();
    void EditAddress();
    void RemoveAddress();
    void ChooseMode(int index);
    // Asks whether to go on with a filter that admits nobody; true to go on.
    bool ConfirmLockout(const QString& question);
    int StoredMode() const;
    void SelectEntry(const QString& identity);
    void ShowOutcome(const QString& what, const SChangeResult& result);

    CSettingsService& m_settings;
    QTreeWidget* m_list;
    QComboBox* m_mode;
    QLabel* m_outcome;
};
