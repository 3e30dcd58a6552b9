// The editors of the configuration pages' lists, and the question of "&Test DNS...": each is
// a CEntryDlg with its own fields. The caller sets the Add or Edit caption.
#pragma once

#include "console/dialogs/entry_dlg.h"

// Blocked senders (Advanced page): "Add Email Address" / "Email Address".
class CEmailAddressDlg : public CEntryDlg
{
public:
    explicit CEmailAddressDlg(QWidget* parent = nullptr)
        : CEntryDlg({{"&Address:", "address"}}, parent)
    {
        setObjectName(QStringLiteral("emailAddressDlg"));
    }
};

// Local domains (Domains page): "Add Domain" / "Edit Domain".
class CDomainDlg : public CEntryDlg
{
public:
    explicit CDomainDlg(QWidget* parent = nullptr) : CEntryDlg({{"&Domain:", "domain"}}, parent)
    {
        setObjectName(QStringLiteral("domainDlg"));
    }
};

// Forward rules: "Add Forward Rule" / "Edit Forward Rule".
class CForwardRuleDlg : public CEntryDlg
{
public:
    explicit CForwardRuleDlg(QWidget* parent = nullptr)
        : CEntryDlg({{"From:", "from"}, {"To:", "to"}}, parent)
    {
        setObjectName(QStringLiteral("forwardRuleDlg"));
    }
};

// The address (or domain) whose mail exchangers "&Test DNS..." asks for.
class CGetMxRecordDlg : public CEntryDlg
{
public:
    explicit CGetMxRecordDlg(QWidget* parent = nullptr)
        : CEntryDlg({{"&Email Address:", "emailAddress"}}, parent)
    {
        setObjectName(QStringLiteral("getMxRecordDlg"));
        setWindowTitle(QStringLiteral("Get MX Record"));
    }
};
