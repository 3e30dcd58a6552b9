// What a new or renamed account name and a new password must be. The names become folder
// names under the mail folder and the user parts of mail addresses, so they keep to characters
// that are safe in both. Accounts stored before these rules existed still load and log in.
//
// Thread use: pure functions.
#pragma once

#include <QString>

// Letters, digits and ". - _ +", not starting with ".", at most 64 characters (the longest
// user part of an address, RFC 5321 section 4.5.3.1.1), and none of the server's own folder
// names ("drop", "queue", "badmail" in any letter case). Empty text when accepted, otherwise
// the reason to show.
QString CheckAccountName(const QString& name);

// Not empty (an account without a password cannot log in), and without line breaks or other
// control characters, which no client can send.
QString CheckPassword(const QString& password);

// The longest account name accepted.
inline constexpr int kMaxAccountNameLength = 64;
