/*
 * Shows the stored user accounts in a two-column list and carries out add, edit and delete through
 * the settings service. Each change follows the same path: a dialog or prompt collects the input,
 * the service makes the change, Reload rebuilds the list from the store whatever the outcome, and
 * on success SelectAccount and ShowOutcome put the selection and the outcome label on the changed
 * account. Reload keeps the selection by user name, so it reads the selected names before it
 * clears the list. The list is the only copy on screen and is rebuilt newest first by inserting
 * each stored account at row 0.
 */
#include "console/views/user_accounts_view.h"

#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "console/dialogs/change_dialog.h"
#include "console/command_ids.h"
#include "console/list_columns.h"
#include "console/prompt.h"
#include "console/dialogs/user_account_dlg.h"
#include "base/setting_keys.h"
#include "settings/account_editor.h"
#include "settings/settings_service.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Compares without regard to case, so a name that differs from the built-in account's only in
// letter case still counts as that account and cannot be deleted.
bool IsAdmin(const QString& userName)
{
    return userName.compare(CAccountStore::BuiltInAccount().userName, Qt::CaseInsensitive) == 0;
}
} // namespace

CUserAccountsView::CUserAccountsView(CSettingsService& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("userAccountsView"));
    setAccessibleName(tr("User Accounts"));
    // The list and the outcome label are children of this widget and are deleted with it.
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("userAccountsList"));
    m_list->setAccessibleName(tr("User accounts"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({QStringLiteral("Username"), QStringLiteral("Full name")});
    m_list->header()->setSectionsClickable(false);
    // A double click, or Enter on a row, edits it.
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { EditAccount(); });

    // The label keeps its text until the next outcome or load problem replaces it; being
    // selectable, a long error can be copied.
    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("userAccountsOutcome"));
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_outcome);
    // Filled once at construction so that ShownNames and SelectAccount work before the view is
    // first shown; showEvent reloads again.
    Reload();
}

void CUserAccountsView::OnCommand(int command)
{
    // Unknown command ids are ignored, so the main window may pass on every task link without
    // filtering.
    switch (command) {
    case kCmdAddUserAccount:
        AddAccount();
        break;
    case kCmdEditUserAccount:
        EditAccount();
        break;
    case kCmdDeleteUserAccount:
        DeleteAccount();
        break;
    default:
        break;
    }
}

void CUserAccountsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reloading on every show picks up accounts changed while the view was hidden.
    Reload();
}

void CUserAccountsView::Reload()
{
    // Names are copied first because clear() deletes the items they come from.
    QStringList selected;
    for (const QTreeWidgetItem* item : m_list->selectedItems())
        selected.append(item->text(0));
    QString problem;
    // Accounts may still return a list when it reports a problem; both are used.
    const QList<CUserAccount> accounts = m_settings.Accounts(&problem);
    m_list->clear();
    // Newest first: each stored account goes to the top.
    for (const CUserAccount& account : accounts) {
        auto* item = new QTreeWidgetItem({account.userName, account.fullName});
        // Inserting at row 0 reverses the stored order: stored A, B, C are shown as C, B, A.
        m_list->insertTopLevelItem(0, item);
        // QStringList::contains is case-sensitive by default, so a row stays selected only under
        // exactly the same spelling; after a rename, callers reselect with SelectAccount.
        item->setSelected(selected.contains(account.userName));
    }
    // With no problem the earlier outcome text is left as it was.
    if (!problem.isEmpty())
        m_outcome->setText(problem);
    // Called after all rows are in, so the sizing sees every name.
    FitColumns(m_list);
}

QStringList CUserAccountsView::ShownNames() const
{
    // Top-level rows in display order, which is the store's order reversed.
    QStringList names;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        names.append(m_list->topLevelItem(i)->text(0));
    return names;
}

void CUserAccountsView::SelectAccount(const QString& userName)
{
    // Clearing first leaves exactly one row selected; if no row matches, none is.
    m_list->clearSelection();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->text(0).compare(userName, Qt::CaseInsensitive) == 0) {
            item->setSelected(true);
            m_list->setCurrentItem(item);
            m_list->scrollToItem(item);
            return;
        }
    }
}

QString CUserAccountsView::SelectedName() const
{
    // Scans rows in display order rather than using selectedItems(), so with several rows selected
    // the topmost is taken regardless of the order they were clicked.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (m_list->topLevelItem(i)->isSelected())
            return m_list->topLevelItem(i)->text(0);
    }
    return QString();
}

void CUserAccountsView::ShowOutcome(const QString& what, const SChangeResult& result)
{
    // The fixed message comes first and the service's own text follows after a single space.
    m_outcome->setText(what + u' ' + result.text);
}

void CUserAccountsView::AddAccount()
{
    CUserAccountDlg dialog(this);
    // Starts from a default-constructed account.
    dialog.SetAccount(CUserAccount(), false);
    // The lambda runs inside RunChangeDialog each time the change is tried; result is tested
    // before use and dereferenced only once it is set.
    const auto result = RunChangeDialog(dialog, [&] {
        // A folder kept from a removed account of this name still holds its mail: the new
        // account may take it or start empty.
        const CUserAccount account = dialog.Account();
        // Zero leftover messages skip the question through short-circuiting and give startEmpty
        // false; with 3 left, Yes gives true and No gives false.
        const qint64 left = m_settings.LeftOverMessages(account.userName);
        const bool startEmpty =
            left > 0
            && CPrompt::Message(this, QMessageBox::Question, QStringLiteral("Add User Account"),
                                tr("The mailbox folder of '%1' already holds %2 message(s), "
                                   "left by an earlier account of that name.\n\nStart the new "
                                   "account with an empty mailbox? (The old messages are kept "
                                   "in a folder of their own.) No gives it the old messages.")
                                    .arg(account.userName)
                                    .arg(left),
                                QMessageBox::Yes | QMessageBox::No)
                   == QMessageBox::Yes;
        return m_settings.AddAccount(account, startEmpty);
    });
    // Reloaded before the result is checked, so the list matches the store even after a cancel or
    // a refusal.
    Reload();
    if (!result)
        return;
    // Read from the dialog after it closed, so this is the name that was actually stored, not the
    // one first typed.
    const QString name = dialog.Account().userName;
    SelectAccount(name);
    ShowOutcome(tr("The account '%1' was added.").arg(name), *result);
}

void CUserAccountsView::EditAccount()
{
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    // Read again from the store rather than the list, since the list can be stale.
    const QList<CUserAccount> accounts = m_settings.Accounts();
    const qsizetype index = FindAccount(accounts, name);
    if (index < 0) {
        // Removed meanwhile by another program.
        Reload();
        CPrompt::Message(this, QMessageBox::Warning, QStringLiteral("Edit User Account"),
                         tr("There is no account '%1'.").arg(name));
        return;
    }
    // Taken from the stored record and passed to EditAccount as the key, so the store can still
    // find the account when the dialog changes its name.
    const QString oldName = accounts[index].userName;
    CUserAccountDlg dialog(this);
    dialog.setWindowTitle(QStringLiteral("Edit User Account"));
    dialog.SetAccount(accounts[index], true);
    const auto result = RunChangeDialog(dialog, [&] { return m_settings.EditAccount(oldName, dialog.Account()); });
    Reload();
    if (!result)
        return;
    const QString newName = dialog.Account().userName;
    SelectAccount(newName);
    // Compared case-sensitively, so a change of letter case alone is reported as a rename.
    ShowOutcome(newName == oldName ? tr("The account '%1' was changed.").arg(oldName)
                                   : tr("The account '%1' was renamed to '%2', with its mailbox folder.")
                                         .arg(oldName, newName),
                *result);
}

void CUserAccountsView::DeleteAccount()
{
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    // Refused before any question is asked, so nothing is removed.
    if (IsAdmin(name)) {
        CPrompt::Message(this, QMessageBox::Critical, QStringLiteral("User Accounts"),
                         QStringLiteral("You can't delete the admin account!"));
        return;
    }
    // Asked before the account goes rather than after, so that Cancel can still keep it.
    const QMessageBox::StandardButton answer =
        CPrompt::Message(this, QMessageBox::Question, QStringLiteral("Delete User Account"),
                         QStringLiteral("Do you also want to remove all messages for this user?"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Cancel, or closing the box by any other means, returns neither Yes nor No and leaves the
    // account untouched.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    const bool withMail = answer == QMessageBox::Yes;
    // FindSetting is dereferenced without a check, so the mail folder key must be a known setting.
    const QString mailFolder = m_settings.Value(*FindSetting(Keys::kMailFolder));
    // Located while the account still exists, so the check after removal looks at the folder that
    // belonged to it.
    const QString folder = FindMailboxFolder(mailFolder, name);
    const SChangeResult result = m_settings.RemoveAccount(name, withMail);
    Reload();
    // A refusal goes to a warning box and leaves the outcome label as it was.
    if (!result.ok) {
        CPrompt::Message(this, QMessageBox::Warning, QStringLiteral("Delete User Account"), result.text);
        return;
    }
    // Only when mail was to go: a folder that still exists afterwards is reported with the
    // service's text as a critical message and in the label.
    if (withMail && !folder.isEmpty() && QFile::exists(folder)) {
        // The account is gone, but not all of its mail could be.
        CPrompt::Message(this, QMessageBox::Critical, QStringLiteral("Delete User Account"), result.text);
        m_outcome->setText(result.text);
        return;
    }
    ShowOutcome(withMail ? tr("The account '%1' was deleted with its messages.").arg(name)
                         : tr("The account '%1' was deleted; its messages stay in its mailbox folder.")
                               .arg(name),
                result);
}
