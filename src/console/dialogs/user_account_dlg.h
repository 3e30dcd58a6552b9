// The dialog that adds or edits a user account: user name, password (shown masked) and full
// name. The admin account's name cannot be changed, so its field is locked when an existing
// admin account is edited. The fields are checked by the settings interface, not here: a
// refused account comes back into the dialog with the reason. Main thread only.
#pragma once

#include "accounts/user_account.h"

#include <QDialog>

class QLineEdit;

class CUserAccountDlg : public QDialog
{
    Q_OBJECT
public:
    // Captioned "Add User Account"; the caller sets another caption for an edit.
    explicit CUserAccountDlg(QWidget* parent = nullptr);

    // Fills the fields. With `editing`, the name of the admin account (in any letter case) is
    // locked.
    void SetAccount(const CUserAccount& account, bool editing);
    CUserAccount Account() const;

    QLineEdit* UserNameEdit() const { return m_userName; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QLineEdit* FullNameEdit() const { return m_fullName; }

private:
    QLineEdit* m_userName;
    QLineEdit* m_password;
    QLineEdit* m_fullName;
};
