/*
 * A list widget with Add, Edit and Remove buttons for one settings list. Load() fills the tree
 * from the settings' entries, keeping each full stored entry in the first column's user data. It
 * runs again whenever the settings report that this list changed or that they reloaded. Add and
 * Edit run an editor made by the factory from SetEditor(), which must be set first, and pass its
 * columns to AddEntry or EditEntry. The page's ShowAnswer() decides whether the change stands.
 */
#include "console/entry_list.h"

#include "console/pages/config_page.h"
#include "console/dialogs/entry_dlg.h"
#include "console/prompt.h"
#include "settings/settings_service.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CEntryList::CEntryList(CConfigPage& page, EList list, const QStringList& headers, const QString& name)
    : QWidget(&page), m_page(page), m_listId(list)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("entryList"));
    m_list->setAccessibleName(name);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels(headers);
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setSortIndicatorShown(false);
    row->addWidget(m_list, 1);

    auto* buttons = new QVBoxLayout();
    m_add = new QPushButton(QStringLiteral("&Add..."), this);
    m_add->setObjectName(QStringLiteral("addButton"));
    m_edit = new QPushButton(QStringLiteral("&Edit..."), this);
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_remove->setObjectName(QStringLiteral("removeButton"));
    for (QPushButton* button : {m_add, m_edit, m_remove}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &CEntryList::Add);
    connect(m_edit, &QPushButton::clicked, this, &CEntryList::Edit);
    connect(m_remove, &QPushButton::clicked, this, &CEntryList::Remove);
    connect(m_list, &QTreeWidget::itemActivated, this, &CEntryList::Edit);
    // Only changes to this widget's own list reload it.
    connect(&page.Settings(), &CSettingsService::ListChanged, this, [this](EList changed) {
        if (changed == m_listId)
            Load();
    });
    connect(&page.Settings(), &CSettingsService::Reloaded, this, &CEntryList::Load);
}

void CEntryList::SetEditor(EditorFactory factory, const QString& addCaption, const QString& editCaption)
{
    m_factory = std::move(factory);
    m_addCaption = addCaption;
    m_editCaption = editCaption;
}

void CEntryList::Load()
{
    // The selection is remembered by stored text, so it survives the rebuild even if the row
    // moves.
    const int selected = SelectedRow();
    const QString selectedEntry = selected >= 0 ? Entries().value(selected) : QString();
    m_list->clear();
    const QStringList entries = m_page.Settings().Entries(m_listId);
    QList<QTreeWidgetItem*> items;
    for (const QString& entry : entries) {
        // The list shows the columns it has headers for (never a mail server's password).
        QStringList texts = SplitEntry(m_listId, entry);
        // resize() pads missing columns with empty strings and drops those beyond the headers.
        texts.resize(m_list->columnCount());
        auto* item = new QTreeWidgetItem(texts);
        // Entries(), Edit() and Remove() read the stored text from here, not from the shown
        // columns.
        item->setData(0, Qt::UserRole, entry);
        items.append(item);
    }
    m_list->addTopLevelItems(items);
    // Each column as wide as the larger of its header and its widest text (with a gap before
    // the next column), at least 10 pixels; the last one takes the rest of the width.
    for (int column = 0; column < m_list->columnCount(); ++column) {
        m_list->resizeColumnToContents(column);
        // For example, a column fitted to 80 pixels becomes 92.
        m_list->setColumnWidth(column, std::max(m_list->columnWidth(column) + 12, 10));
    }
    const int again = int(entries.indexOf(selectedEntry));
    // An empty remembered entry means nothing was selected, so no row is made current.
    if (!selectedEntry.isEmpty() && again >= 0)
        m_list->setCurrentItem(m_list->topLevelItem(again));
}

QStringList CEntryList::Entries() const
{
    QStringList entries;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        entries.append(m_list->topLevelItem(i)->data(0, Qt::UserRole).toString());
    return entries;
}

int CEntryList::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

void CEntryList::SelectRow(int row)
{
    if (m_list->topLevelItemCount() == 0)
        return;
    // An out-of-range row falls back to the first row; an empty list does nothing.
    QTreeWidgetItem* item = m_list->topLevelItem(row >= 0 && row < m_list->topLevelItemCount() ? row : 0);
    m_list->setCurrentItem(item);
    m_list->scrollToItem(item);
    m_list->setFocus(Qt::OtherFocusReason);
}

int CEntryList::RunEditor(bool add, const QString& stored)
{
    const std::unique_ptr<CEntryDlg> editor = m_factory(window());
    editor->setWindowTitle(add ? m_addCaption : m_editCaption);
    // An edit starts from the stored entry split into columns, an add starts empty. The full
    // stored text also goes in, so the editor sees the parts the columns leave out.
    editor->SetEntry(add ? QStringList() : SplitEntry(m_listId, stored), stored);
    CSettingsService& settings = m_page.Settings();
    // A refused change reopens the same editor with the user's texts. Only rejecting the editor or
    // an accepted change ends the loop.
    while (CPrompt::Exec(*editor) == QDialog::Accepted) {
        const QStringList columns = editor->Columns();
        const SChangeResult result = add ? settings.AddEntry(m_listId, columns)
                                         : settings.EditEntry(m_listId, stored, columns);
        if (m_page.ShowAnswer(result)) {
            // The new or changed entry, as stored: a new one is the last row.
            const QStringList entries = Entries();
            // The edited row is looked up by its joined columns, since the edit may have moved or
            // rewritten it.
            return add ? int(entries.size()) - 1
                       : int(FindListEntry(m_listId, entries, JoinEntry(m_listId, columns)));
        }
    }
    return -1;
}

void CEntryList::Add()
{
    const int row = RunEditor(true, QString());
    if (row >= 0)
        SelectRow(row);
}

void CEntryList::Edit()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const int changed = RunEditor(false, Entries().value(row));
    if (changed >= 0)
        SelectRow(changed);
}

void CEntryList::Remove()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // After a removal the first row is selected.
    if (m_page.ShowAnswer(m_page.Settings().RemoveEntry(m_listId, Entries().value(row))))
        SelectRow(0);
}
