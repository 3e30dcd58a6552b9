/*
 * Sets up the five-field editor of a predefined mail server on CEntryDlg, with one field per
 * stored column, the password masked and tool tips on the user and fingerprint fields. Columns()
 * returns the base class's list with the password column replaced by the field's raw text.
 */
#include "console/dialogs/predefined_server_dlg.h"

#include <QLineEdit>

namespace {
constexpr int kPasswordField = 3;
}

CPredefinedServerDlg::CPredefinedServerDlg(QWidget* parent)
    : CEntryDlg({{"&Domain:", "domain"},
                 {"&Mail Server:", "mailServer"},
                 {"&User:", "loginUser"},
                 {"&Password:", "loginPassword"},
                 {"&Fingerprint:", "loginFingerprint"}},
                parent)
{
    setObjectName(QStringLiteral("dnsRecordDlg"));
    Field(kPasswordField)->setEchoMode(QLineEdit::Password);
    Field(2)->setToolTip(QStringLiteral("The login at a mail server that wants one (a smart host); "
                                        "mail then goes to it over TLS only"));
    Field(4)->setToolTip(QStringLiteral("The SHA-256 fingerprint of the server's certificate "
                                        "(AA:BB:...), when it is not checked against the trusted "
                                        "certificate authorities"));
}

QStringList CPredefinedServerDlg::Columns() const
{
    QStringList columns = CEntryDlg::Columns();
    // Only index 3 is replaced, so the password column is exactly what was typed.
    columns[kPasswordField] = Field(kPasswordField)->text();
    return columns;
}
