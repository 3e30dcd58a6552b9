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

    bool operator==(const CUserAccount&) const = default;

    QString userName;
    QString fullName;
    QString password;   // plain text, compared without regard to case
};
