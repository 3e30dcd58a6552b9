/*
 * Writes and reads an account as three archive texts in fixed order (user name, full name,
 * password); exactPassword is not part of it.
 */
#include "accounts/user_account.h"

#include "base/list_archive.h"

void CUserAccount::Serialize(CArchiveWriter& archive) const
{
    archive.WriteText(userName);
    archive.WriteText(fullName);
    archive.WriteText(password);
}

bool CUserAccount::Serialize(CArchiveReader& archive)
{
    return archive.ReadText(&userName) && archive.ReadText(&fullName)
        && archive.ReadText(&password);
}
