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
    // file is rewritten whole into a temporary file beside it and renamed over the old one, so a
    // crash leaves either the old or the new file, never a torn one. Lines end with CR LF.
    // False (with `error` set) when the file cannot be read or written, or when the section,
    // key or value holds a line break, which would forge lines of its own.
    bool Write(const QString& section, const QString& key, const QString& value,
               QString* error) const;

private:
    QString m_path;
};
