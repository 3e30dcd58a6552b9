// File operations that survive a crash: data reaches the disk before a name points at it, and a
// name appears complete or not at all. The spool writer and local delivery build on them, since a
// message must never be lost once the server has answered for it (RFC 5321, section 6.1).
//
// Thread use: pure functions over the file system; callable from any thread.
#pragma once

#include <QFileDevice>
#include <QString>

class QFile;

// The mode of every message file the server creates (spool files and their copies): its
// owner's alone. The hard links of one message share it.
inline constexpr QFileDevice::Permissions kMessageFileMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The system's text for an errno value.
QString SystemErrorText(int error);

// Flushes `file`'s buffers and its data to the disk (fsync).
bool SyncFile(QFile& file, QString* error);

// Flushes a folder's entries (new, renamed or removed names) to the disk.
bool SyncFolder(const QString& folder, QString* error);

// Renames `from` to `to`, replacing an existing file of that name, in one step.
bool ReplaceFile(const QString& from, const QString& to, QString* error);

// Writes `text` as the whole content of `path`, through `temporary` in the same folder: the
// file, its owner's alone, is flushed, renamed over `path` in one step, and the folder flushed.
// On failure before the rename no file of `path` was changed; a failed folder flush (the name is
// in place but at risk) also returns false, and the caller decides whether to withdraw it.
bool WriteFileDurably(const QString& temporary, const QString& path, const QByteArray& text,
                      QString* error);

// Copies `length` bytes from the current position of `source` to the end of `target`, in
// pieces of bounded size.
bool CopyFileData(QFile& source, qint64 length, QFile& target, QString* error);

// Puts a copy of `source` into `targetFolder` under `name`, replacing a file of that name, so
// that the name appears only once the copy is complete and on disk. The copy is first made in
// `stagingFolder` (a hard link where the file system allows one, since spool files are never
// changed after they are written; otherwise a full copy) under `name` + ".copy", then renamed
// into place. Where the two folders are on different file systems the staging copy is made in
// `targetFolder` instead. On failure no file of `name` was written and `error` says why.
// With `syncFolder` false the caller flushes `targetFolder` itself (SyncFolder) before it
// relies on the new name: several copies into one folder then share one flush.
bool PlaceFileCopy(const QString& source, const QString& stagingFolder,
                   const QString& targetFolder, const QString& name, QString* error,
                   bool syncFolder = true);

// Makes the folder `path` with its missing parents. A folder's new entry is on disk only once
// the folder that holds it is flushed; without that a crash could take a new folder away, and
// with it a message already answered for, so every folder made here has its parent flushed.
// False (with `error`) only when a flush fails; a folder that could not be made shows when a
// file in it cannot be created.
bool CreateFolderDurably(const QString& path, QString* error);

// The ending of the staging copies PlaceFileCopy leaves behind only if the process dies.
inline constexpr char kStagingSuffix[] = ".copy";
