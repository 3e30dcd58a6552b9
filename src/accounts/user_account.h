// One user account: login name (also the name of its mailbox folder), full name and password.
// The stored form of a record is its three fields as archive texts, in this order, with no
// class tag or per-record header.
//
// Thread use: a plain value; copies may travel between threads.
#pragma once

#include <QString>

class CArchiveReader;
class CArchiveWriter;

class CUserAccount
{
public:
    CUserAccount() = default;
    CUserAccount(QString user, QString full, QString pass)
        : userName(std::move(user)), fullName(std::move(full)), password(std::move(pass))
    {
    }

    void Serialize(CArchiveWriter& archive) const;
    // False when the image ends before the three fields were read.
    bool Serialize(CArchiveReader& archive);

    // The stored fields only; how the password is compared is not part of the record.
    bool operator==(const CUserAccount& other) const
    {
        return userName == other.userName && fullName == other.fullName
            && password == other.password;
    }

    QString userName;
    QString fullName;
    QString password;   // plain text
    // The password is compared exactly. Passwords stored before exact comparison came in are
    // compared without regard to case until they are next set, so that an upgrade locks
    // nobody out; the names of the exact ones are stored beside the records
    // ("UserAccounts"/"ExactPasswords").
    bool exactPassword = false;
};
