// Private profile files: the INI backend of the settings store. A file holds "[Section]" header
// lines, each followed by "key=value" lines. Sections and keys are found without regard to case.
//
// Thread use: any thread; the object holds only the path. Each call reads the file afresh, so
// nothing is cached between calls.
#pragma once

#include <QString>

class CIniFile
{
public:
    explicit CIniFile(const QString& path);

    // True when the key exists in the section; `value` then holds its whole text, with the
    // white space around it removed (CR LF and LF line ends are both accepted).
    bool Read(const QString& section, const QString& key, QString* value) const;

    // Replaces or adds one "key=value" line, creating the section and the file as needed. The
    // read and the write happen under the file's lock (CFileLock), so writers in other
    // processes lose none of each other's changes. The file is rewritten whole through
    // ReplaceContent. Lines end with CR LF. False (with `error` set) when the file cannot be
    // locked, read or written, or when the section, key or value holds a line break, which
    // would forge lines of its own.
    bool Write(const QString& section, const QString& key, const QString& value,
               QString* error) const;

private:
    QString m_path;
};

// Replaces the content of the file `path` in one step: a temporary file beside it with the old
// file's mode, owner and group, flushed to the disk and renamed over it, so that a crash leaves
// the old or the new file, never a torn one, and root editing another user's store does not
// take it over. A file that cannot be written so is left as it is: false, with `error` saying
// why and, when the file belongs to another user, who can write it.
bool ReplaceContent(const QString& path, const QByteArray& data, QString* error);

// " (the file belongs to USER: run the program as that user, for example with sudo -u USER)"
// when `path` belongs to a user other than the caller; empty otherwise.
QString OwnerHint(const QString& path);
