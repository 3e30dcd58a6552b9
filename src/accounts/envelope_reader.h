// Reading the envelope at the head of a spool file: the "x-sender:" and "x-receiver:" lines
// that the drop writer puts before everything else.
//
// Thread use: pure function over one file; callable from any thread (local delivery on the
// main thread, the relay thread).
#pragma once

#include <QString>
#include <QStringList>

// Appends to `receivers` every recipient of the envelope of the spool file at `path`, in file
// order, lower-cased: the text after "x-receiver:" with white space removed at both ends. Only
// the envelope counts: the lines from the start of the file that begin with "x-sender:" or
// "x-receiver:" (in any letter case), up to the first line that begins with neither, so a line
// of the message itself never adds a recipient. Lines end with CR LF or a bare LF. True when at
// least one recipient was appended; false also when the file cannot be opened, and when a read
// fails on the way. `readFailed` (when given) tells that last case apart from an envelope
// without recipients: the recipients appended so far are not all of them.
// `junk` (when given) tells whether the envelope sends the message to the Junk folders.
bool ReadReceivers(const QString& path, QStringList* receivers, bool* readFailed = nullptr,
                   bool* junk = nullptr);
