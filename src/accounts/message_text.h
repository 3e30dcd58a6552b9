// The message text that RETR and TOP send, read from a mailbox file in bounded pieces and handed
// on piece by piece, so that a session's memory does not grow with the size of a message.
//
// The file holds the message as the SMTP client transmitted it, transparency dots included, so
// no byte stuffing is done here (RFC 1939, section 3, is satisfied by the stored form).
//
// Thread use: pure functions over an open file descriptor; callable from any thread.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <functional>

// Receives the text in order. False stops the reading (the connection has gone).
using TextSink = std::function<bool(const char* data, qsizetype size)>;

enum class TextResult
{
    Done,
    ReadFailed,   // the file could not be read to its end
    SinkFailed,   // the sink refused a piece
};

inline constexpr qsizetype kTextPiece = 64 * 1024;

// The text of a RETR reply for the file open on `fd`, read with pread from offset `start` up to
// `fileSize` (its size when it was opened: spool files never change, and this saves a read
// that would only find the end): the bytes up to the first zero byte, with trailing white space
// removed, and then a last line that is a single dot (a stored terminator). The text goes out as
// it is read; bytes that might belong to the removed end are held back (and read
// again if more text follows them), so the memory used is the caller's `piece` buffer of
// `pieceSize` bytes whatever the file holds.
TextResult StreamRetrText(int fd, qint64 start, qint64 fileSize, const TextSink& sink,
                          char* piece, qsizetype pieceSize);

// The lines of a TOP reply for the file open on `fd` (read from `start` up to `fileSize` as
// above), with `leadingLine` (when not empty) taken as a line before the file's text, each
// followed by CR LF. Lines end in CR LF
// or LF. Leading lines that are blank are skipped and the first other line loses its leading
// white space; then every line up to and including the first empty one (the end of the header)
// is taken as it stands, then up to `bodyLines` more lines. The text ends, as for RETR, at the
// first zero byte; a last line without a line end still counts as a line.
TextResult StreamTopText(int fd, qint64 start, qint64 fileSize, const QByteArray& leadingLine,
                         int bodyLines, const TextSink& sink, char* piece, qsizetype pieceSize);
