// The folder tree under the mail folder: the drop, queue and badmail folders and one mailbox
// folder per user, plus the small file-system helpers that every part of the mail store uses.
//
// Thread use: pure functions over the file system; callable from any thread.
#pragma once

#include <QString>

// The mail folder with every trailing "/" (or "\") removed; "/" stays "" so that appending
// "/drop" still names an absolute path.
QString MailRoot(const QString& mailFolder);

// Endings of the files that stand in the drop folder while they are being written; only names
// ending in ".eml" are messages.
inline constexpr char kBodySuffix[] = ".part";     // a message text while it arrives
inline constexpr char kSpoolTempSuffix[] = ".tmp"; // a spool file before its rename

// Folder paths without a trailing separator.
QString DropFolder(const QString& mailFolder);
QString QueueFolder(const QString& mailFolder);
QString BadmailFolder(const QString& mailFolder);

// Creates every missing parent of `path` (a "/" in the first position is skipped), then the
// path itself. The result is that of the last creation: false when the folder already existed
// or could not be made, so callers that only need the folder to exist check FileExists after.
// A path ending in "/" creates the same folder twice and so always gives false.
bool CreateDirectoryTree(const QString& path);

// True when `path` exists and is a directory exactly when `wantDirectory` is set. A path with a
// trailing "/" names the directory itself (a regular file under that name gives false).
bool FileExists(const QString& path, bool wantDirectory);

// A name that may be used as one folder name under the mail folder: not empty, not "." or "..",
// without "/" or "\" (anything else would name a folder outside the user's own), without a zero
// character (the system's file names end there, so "bob" and a zero would name Bob's folder),
// and none of the server's own folders "drop", "queue" and "badmail" in any letter case.
bool IsSafeMailboxName(const QString& user);

// The mailbox folder of `user` (no trailing "/"): the folder directly under the mail folder
// whose name equals `user` without regard to letter case, an exact match first; when none
// exists, the name as given. Empty when the name is not safe (IsSafeMailboxName). Used by local
// delivery, the POP3 session and the account counts, so that all of them find the same folder.
QString FindMailboxFolder(const QString& mailFolder, const QString& user);
