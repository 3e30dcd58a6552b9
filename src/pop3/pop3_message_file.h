// A message file of a mailbox, opened for reading by RETR or TOP and closed when the object goes.
//
// Thread use: a POP3 session thread; the object is not shared.
#pragma once

#include <QString>

class CPop3MessageFile
{
public:
    CPop3MessageFile() = default;
    ~CPop3MessageFile();
    CPop3MessageFile(const CPop3MessageFile&) = delete;
    CPop3MessageFile& operator=(const CPop3MessageFile&) = delete;

    // Opens `path` for reading. False when it is gone, cannot be read or is not a regular file
    // (a special file put there would block the session).
    bool Open(const QString& path);
    int Fd() const { return m_fd; }
    // The size in bytes when the file was opened.
    qint64 Size() const { return m_size; }

private:
    int m_fd = -1;
    qint64 m_size = 0;
};
