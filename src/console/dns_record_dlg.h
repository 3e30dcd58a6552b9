// The editor of a predefined mail server (Relay page): "&Domain:" and "&Mail Server:"
// (a host with an optional ":port"). A stored entry may also carry a login for that server
// after its second "|" ("domain|server[:port]|user|password|fingerprint"); the dialog shows it
// (the password as "****") and an edit keeps it as stored. Main thread only.
#pragma once

#include "console/entry_dlg.h"

class QLabel;

class CDnsRecordDlg : public CEntryDlg
{
    Q_OBJECT
public:
    explicit CDnsRecordDlg(QWidget* parent = nullptr);

    void SetEntry(const QStringList& columns, const QString& stored) override;
    // The login's texts as shown: user, password ("****" when one is stored), fingerprint.
    QStringList LoginShown() const;

private:
    QList<QLabel*> m_login;
    QList<QLabel*> m_loginLabels;
};
