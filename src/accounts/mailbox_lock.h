// The one lock of a mailbox folder, shared by local delivery, POP3 and IMAP: whoever adds or
// removes message files and their index rows holds it, so that the folder and its index change
// together. It is an advisory file lock (CFileLock) on the file "lock" in the index subfolder, so
// it holds between the threads of one process and between processes alike.
//
// Thread use: any thread. Within one thread the lock nests (an inner lock of the same mailbox
// shares the outer one). Hold it briefly: the others wait for it (bounded, see CFileLock).
#pragma once

#include <QString>

#include <memory>

class CFileLock;

class CMailboxLock
{
public:
    // Waits for the lock of the mailbox folder `folder`, making the index subfolder when it is
    // missing. IsHeld() tells whether it was taken; Error() says why not.
    explicit CMailboxLock(const QString& folder);
    ~CMailboxLock();
    CMailboxLock(const CMailboxLock&) = delete;
    CMailboxLock& operator=(const CMailboxLock&) = delete;

    bool IsHeld() const;
    const QString& Error() const { return m_error; }

private:
    std::unique_ptr<CFileLock> m_lock;
    QString m_error;
};
