/*
 * Gives the User Accounts view its lookup name and its accessible name.
 */
#include "console/user_accounts_view.h"

CUserAccountsView::CUserAccountsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("userAccountsView"));
    setAccessibleName(tr("User Accounts"));
}

void CUserAccountsView::OnCommand(int)
{
}
