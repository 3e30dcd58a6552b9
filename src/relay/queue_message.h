// Reading a queue file into what the relay sends: the envelope sender and the message data,
// ready for the SMTP client; and rewriting its envelope when only some recipients are left.
//
// Thread use: pure functions over one file; run on the relay thread.
#pragma once

#include <QByteArray>
#include <QString>

struct SQueueMessage
{
    QString sender;      // MAIL FROM argument; empty when the envelope names none
    QByteArray data;     // the stored lines, each ended by CR LF, then CR LF "."
};

// Reads the spool file at `path`. The envelope is the run of lines at the head of the file that
// begin with "x-sender:" or "x-receiver:" (in any letter case), as local delivery reads it;
// those lines are dropped, and the last "x-sender:" line gives the sender (its text after the
// key, white space removed at both ends). Every later line goes into the data unchanged, even
// one that holds an envelope key, followed by CR LF; a CR before the LF of a stored line is
// not part of it. The data as stored is already dot-stuffed and is not stuffed again; CR LF
// and "." are appended, so that the client's final CR LF ends the data with an empty line
// and the line ".".
// False when the file cannot be opened or read completely; `message` is then incomplete and
// must not be sent.
bool ReadQueueMessage(const QString& path, SQueueMessage* message);

// Replaces the queue file at `path` by a copy whose envelope keeps only the recipient lines
// for which `keep` is true (`keep` has one entry per "x-receiver:" line of the envelope, in
// file order, as ReadReceivers reads them); the sender line and the message stay byte for
// byte. Never in place, since the queue file may be a hard link that mailbox copies share: the
// copy is written in `stagingFolder` (on the same file system, out of the queue scan's sight),
// flushed, and renamed over `path`. False with `error` when the old file stays as it was, also
// when the envelope no longer has as many recipients as `keep`.
bool RewriteQueueEnvelope(const QString& path, const QString& stagingFolder,
                          const QList<bool>& keep, QString* error);
