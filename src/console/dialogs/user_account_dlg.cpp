/*
 * Builds a three-field account form (user name, masked password, full name) and moves a
 * CUserAccount in and out of it. SetAccount() fills the fields and locks the built-in account's
 * name when editing; Account() reads the fields back.
 */
#include "console/dialogs/user_account_dlg.h"

#include "accounts/account_store.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// Each field gets an object name and an accessible name apart from its visible label, plus a
// 220-pixel minimum width.
QLineEdit* AddField(QFormLayout* form, QWidget* parent, const QString& label, const QString& name,
                    const QString& objectName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(name);
    edit->setMinimumWidth(220);
    form->addRow(label, edit);
    return edit;
}
} // namespace

CUserAccountDlg::CUserAccountDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("userAccountDialog"));
    setWindowTitle(QStringLiteral("Add User Account"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_userName = AddField(form, this, QStringLiteral("&Username:"), QStringLiteral("Username"),
                          QStringLiteral("accountUserName"));
    m_password = AddField(form, this, QStringLiteral("&Password:"), QStringLiteral("Password"),
                          QStringLiteral("accountPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_fullName = AddField(form, this, QStringLiteral("&Full Name:"), QStringLiteral("Full Name"),
                          QStringLiteral("accountFullName"));
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Fixed size: the dialog always keeps its layout's size hint.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CUserAccountDlg::SetAccount(const CUserAccount& account, bool editing)
{
    m_userName->setText(account.userName);
    m_password->setText(account.password);
    m_fullName->setText(account.fullName);
    // The match ignores letter case. Only while editing that account is the name field disabled,
    // and focus then goes to the password.
    const bool admin = account.userName.compare(CAccountStore::BuiltInAccount().userName,
                                                Qt::CaseInsensitive) == 0;
    m_userName->setEnabled(!(editing && admin));
    (m_userName->isEnabled() ? m_userName : m_password)->setFocus();
}

CUserAccount CUserAccountDlg::Account() const
{
    // CUserAccount takes the name, full name and password in that order, unlike the field order.
    return CUserAccount(m_userName->text(), m_fullName->text(), m_password->text());
}
