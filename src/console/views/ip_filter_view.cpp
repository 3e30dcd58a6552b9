/*
 * Shows and edits the IP filter list and mode through CSettingsService. Each row keeps its full
 * stored entry under kEntryRole, its columns come from SplitEntry, and the selection is remembered
 * by EntryIdentity so it survives the list being rebuilt. Every change (add, edit, remove, mode)
 * calls the service, then Reload, then either shows the service's outcome text under the list or a
 * warning box when the change failed. Choosing the allow-list mode with an empty list, or removing
 * its last entry, goes through ConfirmLockout first.
 */
#include "console/views/ip_filter_view.h"

#include "console/dialogs/change_dialog.h"
#include "console/command_ids.h"
#include "console/list_columns.h"
#include "console/dialogs/ip_address_dlg.h"
#include "console/prompt.h"
#include "base/ip_filter.h"
#include "base/setting_keys.h"
#include "settings/settings_service.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The exact stored text is handed back to EditEntry and RemoveEntry, so it is kept apart from the
// shown columns.
constexpr int kEntryRole = Qt::UserRole;   // the stored text of a row's entry
const char kCaption[] = "IP Filter";

// The combo box index is the stored mode number (ChooseMode stores the index, Reload sets it
// back), so this order must follow the mode values.
const char* const kModeTexts[] = {
    "Do not use IP Filter",
    "Do not accept connections from specified IP addresses",
    "Accept connections only from specified IP addresses",
};
} // namespace

CIpFilterView::CIpFilterView(CSettingsService& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("ipFilterView"));
    setAccessibleName(tr("IP Filter"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("ipFilterList"));
    m_list->setAccessibleName(tr("IP addresses"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("IP address"),
                             QStringLiteral("IP address (end of range)")});
    m_list->header()->setSectionsClickable(false);
    // A double click, or Enter on a row, edits it.
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { EditAddress(); });

    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("ipFilterMode"));
    m_mode->setAccessibleName(tr("Filter mode"));
    for (const char* text : kModeTexts)
        m_mode->addItem(QLatin1String(text));
    m_mode->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* modeLabel = new QLabel(tr("Filter &mode:"), this);
    modeLabel->setBuddy(m_mode);
    // activated fires only on a user's choice, not when Reload sets the index, so reloading never
    // writes the mode again.
    connect(m_mode, &QComboBox::activated, this, &CIpFilterView::ChooseMode);

    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("ipFilterOutcome"));
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* modeRow = new QHBoxLayout();
    modeRow->setContentsMargins(4, 0, 4, 0);
    modeRow->addWidget(modeLabel);
    modeRow->addWidget(m_mode);
    modeRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(6);
    layout->addWidget(m_list, 1);
    layout->addLayout(modeRow);
    layout->addWidget(m_outcome);
    Reload();
}

void CIpFilterView::OnCommand(int command)
{
    switch (command) {
    case kCmdAddIpAddress:
        AddAddress();
        break;
    case kCmdEditIpAddress:
        EditAddress();
        break;
    case kCmdDeleteIpAddress:
        RemoveAddress();
        break;
    default:
        break;
    }
}

void CIpFilterView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reading again on show brings in changes made to the store while the view was hidden.
    Reload();
}

int CIpFilterView::StoredMode() const
{
    return m_settings.Value(*FindSetting(Keys::kIpFilterMode)).toInt();
}

void CIpFilterView::Reload()
{
    const QTreeWidgetItem* current = m_list->currentItem();
    // Captured before clear() destroys the items; empty when no row is current.
    const QString selected = current ? EntryIdentity(EList::IpFilter, current->data(0, kEntryRole).toString())
                                     : QString();
    m_list->clear();
    for (const QString& entry : m_settings.Entries(EList::IpFilter)) {
        auto* item = new QTreeWidgetItem(SplitEntry(EList::IpFilter, entry));
        item->setData(0, kEntryRole, entry);
        m_list->addTopLevelItem(item);
    }
    // When the entry is gone, SelectEntry finds no match and the rebuilt list has no selection.
    if (!selected.isEmpty())
        SelectEntry(selected);
    FitColumns(m_list);

    const QSignalBlocker blocker(m_mode);
    const int mode = StoredMode();
    // A mode the console does not offer, written by hand, refuses every connection.
    m_mode->setPlaceholderText(tr("Mode %1: every connection is refused").arg(mode));
    m_mode->setCurrentIndex(mode >= kIpFilterOff && mode <= kIpFilterAllowListed ? mode : -1);
}

QStringList CIpFilterView::ShownEntries() const
{
    QStringList entries;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        entries.append(m_list->topLevelItem(i)->data(0, kEntryRole).toString());
    return entries;
}

// Selects the first row whose entry has this identity; with no match the selection is left as it
// is.
void CIpFilterView::SelectEntry(const QString& identity)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (EntryIdentity(EList::IpFilter, item->data(0, kEntryRole).toString()) == identity) {
            m_list->setCurrentItem(item);
            item->setSelected(true);
            m_list->scrollToItem(item);
            return;
        }
    }
}

void CIpFilterView::ShowOutcome(const QString& what, const SChangeResult& result)
{
    m_outcome->setText(what + u' ' + result.text);
}

// Anything but Yes counts as a refusal.
bool CIpFilterView::ConfirmLockout(const QString& question)
{
    return CPrompt::Message(this, QMessageBox::Warning, QLatin1String(kCaption), question,
                            QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

void CIpFilterView::ChooseMode(int index)
{
    const int before = StoredMode();
    // Choosing the mode already stored writes nothing and shows no outcome.
    if (index == before)
        return;
    // Checks the store's entries, not the rows shown.
    const bool lockout = index == kIpFilterAllowListed && m_settings.Entries(EList::IpFilter).isEmpty();
    if (lockout
        && !ConfirmLockout(tr("The list of IP addresses is empty: with \"%1\" every connection is "
                              "refused, and no client can reach the server.\n\nChoose it anyway?")
                               .arg(QLatin1String(kModeTexts[kIpFilterAllowListed])))) {
        // The combo box already shows the refused choice; reloading puts it back on the stored
        // mode.
        Reload();
        return;
    }
    const SChangeResult result = m_settings.SetValue(Keys::kIpFilterMode, QString::number(index));
    // Reloaded before the result is checked, so the combo box shows the stored mode whether the
    // write succeeded or not.
    Reload();
    if (!result.ok) {
        CPrompt::Message(this, QMessageBox::Warning, QLatin1String(kCaption), result.text);
        return;
    }
    ShowOutcome(tr("The filter mode is now \"%1\".").arg(m_mode->itemText(index)), result);
}

namespace {
// The dialog's fields in column order (description, start, end), the same order EditAddress takes
// them from SplitEntry.
QStringList Columns(const CIpAddressDlg& dialog)
{
    return {dialog.Description(), dialog.Start(), dialog.End()};
}
} // namespace

void CIpFilterView::AddAddress()
{
    CIpAddressDlg dialog(this, QStringLiteral("Add IP address"));
    // The store change runs inside RunChangeDialog; an empty result means there is nothing to
    // report, and only the reload happens.
    const auto result =
        RunChangeDialog(dialog, [&] { return m_settings.AddEntry(EList::IpFilter, Columns(dialog)); });
    Reload();
    if (!result)
        return;
    // The stored text is rebuilt from the dialog fields with JoinEntry, so the new row is found by
    // that text's identity.
    SelectEntry(EntryIdentity(EList::IpFilter, JoinEntry(EList::IpFilter, Columns(dialog))));
    ShowOutcome(tr("The entry was added."), *result);
}

void CIpFilterView::EditAddress()
{
    const QTreeWidgetItem* item = m_list->currentItem();
    // Needs a current row that is also selected; otherwise the command does nothing.
    if (!item || !item->isSelected())
        return;
    // The unchanged stored text names the entry EditEntry replaces.
    const QString entry = item->data(0, kEntryRole).toString();
    const QStringList columns = SplitEntry(EList::IpFilter, entry);
    CIpAddressDlg dialog(this, QStringLiteral("Edit IP address"));
    dialog.SetEntry(columns[0], columns[1], columns[2]);
    const auto result =
        RunChangeDialog(dialog, [&] { return m_settings.EditEntry(EList::IpFilter, entry, Columns(dialog)); });
    Reload();
    if (!result)
        return;
    SelectEntry(EntryIdentity(EList::IpFilter, JoinEntry(EList::IpFilter, Columns(dialog))));
    ShowOutcome(tr("The entry was changed."), *result);
}

void CIpFilterView::RemoveAddress()
{
    const QTreeWidgetItem* item = m_list->currentItem();
    if (!item || !item->isSelected())
        return;
    const QString entry = item->data(0, kEntryRole).toString();
    // Warns only when the stored mode is the allow-list and the store holds a single entry, so
    // this removal empties the list.
    if (StoredMode() == kIpFilterAllowListed && m_settings.Entries(EList::IpFilter).size() == 1
        && !ConfirmLockout(tr("This is the last IP address, and the filter accepts connections only "
                              "from listed addresses: without it every connection is refused, and no "
                              "client can reach the server.\n\nRemove it anyway?")))
        return;
    const SChangeResult result = m_settings.RemoveEntry(EList::IpFilter, entry);
    Reload();
    if (!result.ok) {
        // The list is already reloaded, so it shows the store as the failed removal left it.
        CPrompt::Message(this, QMessageBox::Warning, QStringLiteral("Remove IP address"), result.text);
        return;
    }
    // Selection moves to the first remaining row; an emptied list leaves nothing selected.
    if (QTreeWidgetItem* first = m_list->topLevelItem(0)) {
        m_list->setCurrentItem(first);
        first->setSelected(true);
    }
    ShowOutcome(tr("The entry was removed."), result);
}
