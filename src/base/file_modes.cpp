/*
 * Reports whether others may read a path; for a folder, others' search bit also counts.
 */
#include "base/file_modes.h"

#include <QFile>

#include <sys/stat.h>

bool IsReadableByOthers(const QString& path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return (info.st_mode & (S_ISDIR(info.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH)) != 0;
}
