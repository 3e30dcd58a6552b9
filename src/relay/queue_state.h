// The retry state of one queued message: when it arrived, how often it was tried, when it is
// tried next and why the last try failed, plus what a listing of the queue shows (sender and
// the recipients still to serve). It lives in the folder "state" inside the queue folder,
// under the queue file's own name; the queue scan takes only files, never that folder, and the
// queue watch does not see into it. A queue file without a state file has not been tried yet.
//
// A state file is text, one "Key: value" line each, CR LF:
//   Arrival: 2026-03-01T07:04:05Z      when the message entered the queue (a rewrite of the
//                                       queue file changes the file's own time)
//   Sender: <a@here.test>
//   Recipient: <b@far.test>            one line per recipient still to serve
//   Tries: 2
//   Next-Try: 2026-03-01T07:19:05Z
//   Last-Error: mx.far.test: 451 4.7.1 Greylisted
//   Delay-Warned: yes                   the sender was told the message is late
//   Done: <c@far.test>                  a recipient served since the queue file was last
//                                       written: it is not sent again, and leaves the queue
//                                       file at its next rewrite
//
// Thread use: the relay thread writes; pure functions over the file system.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

struct SQueueState
{
    QDateTime arrival;       // UTC
    QString sender;
    QStringList recipients;
    int tries = 0;
    QDateTime nextTry;       // UTC; invalid: due at once
    QString lastError;
    bool delayWarned = false;
    QStringList done;        // lower case, as the envelope reader gives recipients
};

// "<queue folder>/state".
QString QueueStateFolder(const QString& queueFolder);

// Reads the state file at `path`. False when there is none (or it cannot be read): the message
// has not been tried. Unknown lines are skipped; a file cut short keeps what it holds.
bool LoadQueueState(const QString& path, SQueueState* state);

// Replaces the state file at `path` durably: written beside it under a temporary name,
// flushed, renamed over it. False with `error` when the old file stays as it was.
bool SaveQueueState(const QString& path, const SQueueState& state, QString* error);

// Adds a "Done:" line for `recipient` to the state file at `path` (created when missing). The
// line reaches the file system at once, so it outlives the end of the process; it is not
// flushed to the disk, which would cost every recipient a wait: after a power loss the
// recipient may be served once more, but none is lost.
bool AppendQueueStateDone(const QString& path, const QString& recipient, QString* error);

// Ending of the temporary files the state folder holds while a file is replaced.
inline constexpr char kStateTempSuffix[] = ".new";
