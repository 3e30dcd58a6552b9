// The snapshot of a mailbox that a POP3 session works on: one entry per message file, taken at
// login, and the reading of message-number arguments.
//
// Thread use: pure functions and plain values; used on a POP3 session thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// One message of the session's list. Its number, as the client sees it, is its index plus 1.
class CPop3Message
{
public:
    virtual ~CPop3Message() = default;

    QString path;          // full path of the message file
    QByteArray uniqueId;   // the file name without its extension (the message id)
    qint64 size = 0;       // the octets RETR sends (ServedSize), taken at login
    bool deleted = false;  // marked by DELE, cleared by RSET
};

// Lists the message files of a mailbox folder: every regular file directly in it (any name,
// hidden ones too), without subfolders and without staging copies that local delivery has not
// finished. The list is in arrival order, the oldest first: by modification time, then by file
// name, so that numbers are the same in every session until messages come or go. A folder that
// does not exist (or an empty path) gives an empty list.
QList<CPop3Message> ListMailboxMessages(const QString& folder);

// The unique id of a message file: its name without folder and without the last extension.
QByteArray MessageUniqueId(QByteArrayView fileName);

// A number argument read as the C library's decimal conversion reads it: leading white space
// and one sign are skipped, reading stops at the first non-digit, no digits give 0. Values
// beyond the range of int are held at its limits (so that no large number wraps round to a
// valid message number).
int ParseNumber(QByteArrayView text);

// The index of the message that a number argument names, or -1 when there is no such message
// (the number is below 1 or above the list's length). Marks are not looked at.
int MessageIndex(const QList<CPop3Message>& messages, QByteArrayView argument);
