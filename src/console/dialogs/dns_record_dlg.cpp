/*
 * An entry editor with five fields for a domain's mail server and its login; the password is
 * masked and kept exactly as typed.
 */
#include "console/dialogs/dns_record_dlg.h"

#include <QLineEdit>

namespace {
// Index of the password among the five fields: the fourth.
constexpr int kPasswordField = 3;
}

CDnsRecordDlg::CDnsRecordDlg(QWidget* parent)
    : CEntryDlg({{"&Domain:", "domain"},
                 {"&Mail Server:", "mailServer"},
                 {"&User:", "loginUser"},
                 {"&Password:", "loginPassword"},
                 {"&Fingerprint:", "loginFingerprint"}},
                parent)
{
    setObjectName(QStringLiteral("dnsRecordDlg"));
    Field(kPasswordField)->setEchoMode(QLineEdit::Password);
    // By the order above, field 2 is the user and field 4 the fingerprint.
    Field(2)->setToolTip(QStringLiteral("The login at a mail server that wants one (a smart host); "
                                        "mail then goes to it over TLS only"));
    Field(4)->setToolTip(QStringLiteral("The SHA-256 fingerprint of the server's certificate "
                                        "(AA:BB:...), when it is not checked against the trusted "
                                        "certificate authorities"));
}

QStringList CDnsRecordDlg::Columns() const
{
    QStringList columns = CEntryDlg::Columns();
    // The base trims every field; the password is put back untrimmed, so " pw " keeps its blanks.
    columns[kPasswordField] = Field(kPasswordField)->text();
    return columns;
}
