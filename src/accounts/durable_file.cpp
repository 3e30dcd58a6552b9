/*
 * File helpers that make writes survive a crash. Data goes to a side name, is fsynced and renamed
 * over the target, and then the containing folder is fsynced so the rename itself reaches the
 * disk. WriteFileDurably does this for bytes in memory. PlaceFileCopy does it for an existing
 * file, staging it by hard link when possible and by full copy otherwise. CreateFolderDurably
 * syncs the parents of newly made folders, and errors go out as text through an optional pointer
 * that may be null.
 */
#include "accounts/durable_file.h"

#include "accounts/mail_folders.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// CopyFileData never allocates more than the length to copy, so a 10 KiB file uses a 10 KiB
// buffer.
constexpr qint64 kCopyPiece = 64 * 1024;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString FileError(const QString& what, const QString& path, int err)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, SystemErrorText(err));
}

// The folder that holds `path`.
QString ParentFolder(const QString& path)
{
    // For example, 'a/b' gives 'a', '/a' gives '/', and 'a' gives '.'.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// A complete, synced copy of `source` written as `target` (replaced when it exists).
bool WriteFullCopy(const QString& source, const QString& target, QString* error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot open %1: %2").arg(source, in.errorString()));
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, kMessageFileMode)) {
        SetError(error, QStringLiteral("cannot create %1: %2").arg(target, out.errorString()));
        return false;
    }
    // A failed copy or sync removes the partial target, so no truncated file is left under that
    // name.
    if (!CopyFileData(in, in.size(), out, error) || !SyncFile(out, error)) {
        out.close();
        QFile::remove(target);
        return false;
    }
    out.close();
    return true;
}

// Stages a copy of `source` as `staged`: a hard link when possible, else a full copy.
bool Stage(const QString& source, const QString& staged, QString* error)
{
    ::unlink(Native(staged).constData());
    // link fails with EEXIST rather than replacing an existing name, hence the unlink just before.
    // A hard link shares the data without copying it; when linking fails, for example across file
    // systems, a full copy is made instead.
    if (::link(Native(source).constData(), Native(staged).constData()) == 0)
        return true;
    return WriteFullCopy(source, staged, error);
}
} // namespace

QString SystemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool SyncFile(QFile& file, QString* error)
{
    if (!file.flush()) {
        SetError(error, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    // flush only hands Qt's buffer to the kernel; fsync makes the data durable.
    if (::fsync(file.handle()) != 0) {
        SetError(error, FileError(QStringLiteral("cannot flush"), file.fileName(), errno));
        return false;
    }
    return true;
}

bool SyncFolder(const QString& folder, QString* error)
{
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, FileError(QStringLiteral("cannot open folder"), folder, errno));
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    if (!ok)
        SetError(error, FileError(QStringLiteral("cannot flush folder"), folder, err));
    return ok;
}

bool ReplaceFile(const QString& from, const QString& to, QString* error)
{
    // POSIX rename replaces an existing target atomically, so a reader sees either the old file or
    // the new one.
    if (::rename(Native(from).constData(), Native(to).constData()) == 0)
        return true;
    SetError(error, QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, SystemErrorText(errno)));
    return false;
}

bool WriteFileDurably(const QString& temporary, const QString& path, const QByteArray& text,
                      QString* error)
{
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kMessageFileMode)) {
        SetError(error, QStringLiteral("cannot create %1: %2").arg(temporary, file.errorString()));
        return false;
    }
    bool ok = file.write(text) == text.size();
    if (!ok)
        SetError(error, QStringLiteral("cannot write %1: %2").arg(temporary, file.errorString()));
    ok = ok && SyncFile(file, error);
    file.close();
    // The temporary file is removed on any failure so it does not linger beside the target.
    if (!ok || !ReplaceFile(temporary, path, error)) {
        QFile::remove(temporary);
        return false;
    }
    return SyncFolder(path.left(path.lastIndexOf(u'/')), error);
}

bool CopyFileData(QFile& source, qint64 length, QFile& target, QString* error)
{
    // A zero length allocates an empty buffer, the loop copies nothing, and the call returns true.
    QByteArray piece(int(qMin(length, kCopyPiece)), Qt::Uninitialized);
    while (length > 0) {
        const qint64 want = qMin(length, qint64(piece.size()));
        const qint64 got = source.read(piece.data(), want);
        // Reading zero bytes before the length is used up means the source is shorter than the
        // caller said.
        if (got <= 0) {
            SetError(error, QStringLiteral("cannot read %1: %2")
                                .arg(source.fileName(),
                                     got < 0 ? source.errorString() : QStringLiteral("file is shorter than expected")));
            return false;
        }
        if (target.write(piece.constData(), got) != got) {
            SetError(error, QStringLiteral("cannot write %1: %2").arg(target.fileName(), target.errorString()));
            return false;
        }
        length -= got;
    }
    return true;
}

bool PlaceFileCopy(const QString& source, const QString& stagingFolder,
                   const QString& targetFolder, const QString& name, QString* error,
                   bool syncFolder)
{
    const QString target = targetFolder + u'/' + name;
    QString staged = stagingFolder + u'/' + name + QLatin1String(kStagingSuffix);
    if (!Stage(source, staged, error))
        return false;
    const bool renamed = ::rename(Native(staged).constData(), Native(target).constData()) == 0;
    // When the target already is a link to the same file (the same message delivered twice),
    // rename succeeds without removing the staged name.
    if (renamed)
        ::unlink(Native(staged).constData());
    if (!renamed) {
        const int err = errno;
        ::unlink(Native(staged).constData());
        // EXDEV means the staging folder and the target lie on different file systems; any other
        // error ends the placement.
        if (err != EXDEV) {
            SetError(error, FileError(QStringLiteral("cannot create"), target, err));
            return false;
        }
        // Another file system: stage beside the target instead, under a name no reader takes
        // for a message.
        staged = targetFolder + QStringLiteral("/.") + name + QLatin1String(kStagingSuffix);
        if (!WriteFullCopy(source, staged, error))
            return false;
        if (!ReplaceFile(staged, target, error)) {
            ::unlink(Native(staged).constData());
            return false;
        }
    }
    return !syncFolder || SyncFolder(targetFolder, error);
}

bool CreateFolderDurably(const QString& path, QString* error)
{
    if (FileExists(path, true))
        return true;
    // Walks upward to find the highest folder that does not exist yet. The loop also stops when a
    // parent equals the last folder checked, because '/' and '.' are their own parents.
    QString highestMissing = path;
    for (QString parent = ParentFolder(path); !FileExists(parent, true) && parent != highestMissing;
         parent = ParentFolder(parent))
        highestMissing = parent;
    CreateDirectoryTree(path);
    if (!FileExists(path, true))
        return true;
    // Syncs the parent of each new folder, from the deepest one up to the parent of the highest
    // missing one, so every new directory entry reaches the disk. For example, making a/b/c with
    // only a present syncs a/b, then a.
    for (QString folder = path;; folder = ParentFolder(folder)) {
        if (!SyncFolder(ParentFolder(folder), error))
            return false;
        if (folder == highestMissing)
            return true;
    }
}
