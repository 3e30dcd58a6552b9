// The editor of a predefined mail server (Relay page): "&Domain:" and "&Mail Server:" (a host
// with an optional ":port"), and for a smart host its login: "&User:", "&Password:" (shown as
// dots) and "&Fingerprint:" (the server's pinned SHA-256 certificate fingerprint). Its five
// fields are the five columns of "domain|server[:port]|user|password|fingerprint", so an edit
// keeps all of them. Main thread only.
#pragma once

#include "console/dialogs/entry_dlg.h"

class CPredefinedServerDlg : public CEntryDlg
{
    Q_OBJECT
public:
    explicit CPredefinedServerDlg(QWidget* parent = nullptr);

    // The columns, the password exactly as typed (white space may be part of it).
    QStringList Columns() const override;
};
