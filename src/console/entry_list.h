// One list of a configuration page: a report list of the stored entries (one row each, in the
// stored order, a column per column of the entry) with "&Add...", "&Edit..." and "&Remove".
// Add and Edit run the list's editor; every change goes to the settings interface, and the list
// shows what is stored afterwards. A refused change is said in a message and its editor opens
// again with the text as typed. A double click or Enter on a row edits it. Main thread only.
#pragma once

#include "settings/setting_lists.h"

#include <QWidget>
#include <functional>
#include <memory>

class CConfigPage;
class CEntryDlg;
class QPushButton;
class QTreeWidget;

class CEntryList : public QWidget
{
    Q_OBJECT
public:
    using EditorFactory = std::function<std::unique_ptr<CEntryDlg>(QWidget* parent)>;

    // `page` shows the answers; `name` is the list's name for screen readers.
    CEntryList(CConfigPage& page, EList list, const QStringList& headers, const QString& name);
    void SetEditor(EditorFactory factory, const QString& addCaption, const QString& editCaption);

    // Fills the list from the store, keeping the selected entry selected when it is still there;
    // the columns are fitted to the larger of their content and header.
    void Load();
    // The stored entry of each row, in list order.
    QStringList Entries() const;
    // Selects and focuses row `row` (the first row when there is no such row).
    void SelectRow(int row);

    void Add();
    void Edit();
    void Remove();

    QTreeWidget* List() const { return m_list; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* RemoveButton() const { return m_remove; }

private:
    // Runs the editor until its change is taken or it is cancelled: a new entry, or a change
    // of `stored`. The row to select afterwards, or -1 when nothing changed.
    int RunEditor(bool add, const QString& stored);
    int SelectedRow() const;

    CConfigPage& m_page;
    EList m_listId;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_remove = nullptr;
    EditorFactory m_factory;
    QString m_addCaption;
    QString m_editCaption;
};
