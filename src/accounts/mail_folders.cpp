/*
 * Builds the mail folder paths and checks or creates folders through POSIX mkdir and stat.
 * FindMailboxFolder is the single rule for turning a user name into a folder: IsSafeMailboxName,
 * then an exact match, then a case-insensitive match.
 */
#include "accounts/mail_folders.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {
// Mail is for its recipients and the server only: every folder the server makes is its own.
bool MakeDir(const QString& path)
{
    // 0700 limits access to the owner; the process umask can only remove bits from it.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}
} // namespace

QString MailRoot(const QString& mailFolder)
{
    qsizetype end = mailFolder.size();
    // "/var/mail//" gives "/var/mail"; "/" gives "".
    while (end > 0 && (mailFolder[end - 1] == u'/' || mailFolder[end - 1] == u'\\'))
        --end;
    return mailFolder.left(end);
}

QString DropFolder(const QString& mailFolder) { return MailRoot(mailFolder) + QStringLiteral("/drop"); }
QString QueueFolder(const QString& mailFolder) { return MailRoot(mailFolder) + QStringLiteral("/queue"); }
QString BadmailFolder(const QString& mailFolder)
{
    return MailRoot(mailFolder) + QStringLiteral("/badmail");
}

bool CreateDirectoryTree(const QString& path)
{
    // The search starts at index 1 so a leading "/" never asks mkdir for "". For "/a/b/c" it tries
    // "/a" and "/a/b", then "/a/b/c" below.
    for (qsizetype i = path.indexOf(u'/', 1); i > 0; i = path.indexOf(u'/', i + 1))
        MakeDir(path.left(i));   // existing parents simply fail
    return MakeDir(path);
}

bool FileExists(const QString& path, bool wantDirectory)
{
    struct stat info;
    // stat follows symbolic links, so a link to a directory counts as a directory.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) == wantDirectory;
}

bool IsSafeMailboxName(const QString& user)
{
    // Compared without case, so "Drop" or "QUEUE" is refused too.
    static const QStringList kServerFolders{QStringLiteral("drop"), QStringLiteral("queue"),
                                            QStringLiteral("badmail")};
    return !user.isEmpty() && user != u"." && user != u".." && !user.contains(u'/')
        && !user.contains(u'\\') && !user.contains(QChar(0))
        && !kServerFolders.contains(user, Qt::CaseInsensitive);
}

QString FindMailboxFolder(const QString& mailFolder, const QString& user)
{
    if (!IsSafeMailboxName(user))
        return QString();
    const QString root = MailRoot(mailFolder);
    const QString exact = root + u'/' + user;
    // The exact name is tried first, so on a case-sensitive file system a folder named exactly
    // like the user beats a folder that differs only in case.
    if (FileExists(exact, true))
        return exact;
    // Sorted, so that two folders differing only in case resolve the same way every time.
    const QStringList names = QDir(root.isEmpty() ? QStringLiteral("/") : root)
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                             QDir::Name);
    for (const QString& name : names) {
        if (name.compare(user, Qt::CaseInsensitive) == 0)
            return root + u'/' + name;
    }
    // No folder matched: the path is returned anyway, so callers can create it.
    return exact;
}
