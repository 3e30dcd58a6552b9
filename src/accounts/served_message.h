// What a mail client is served of a stored message, over POP3 and IMAP alike. A mailbox file
// is a spool file: its envelope ("x-sender:" and one "x-receiver:" line per recipient) comes
// first. The envelope names every recipient, blind copies included, so it is never served
// (RFC 5322 section 3.6.3): in its place stands one "Return-Path: <sender>" line, as delivery
// agents write it.
// The file itself stays as it is; the relay and the statistics read the same format. POP3's
// RETR and IMAP's BODY[] send exactly these bytes, and the mailbox index records their size.
//
// Thread use: pure functions over an open file descriptor; callable from any thread.
#pragma once

#include "accounts/message_text.h"

#include <QByteArray>
#include <QtGlobal>

struct SServedMessage
{
    qint64 start = 0;        // the file offset where the served text begins (after the envelope)
    QByteArray returnPath;   // "Return-Path: <sender>" without line end; empty without envelope
};

// Reads the envelope at the head of the file open on `fd` (`fileSize` bytes). A file without
// one is served whole. False only when the file cannot be read.
bool ReadServedMessage(int fd, qint64 fileSize, SServedMessage* served);

// The octets RETR sends for the message, its last line's CR LF included and the terminating
// "." line not: the Return-Path line and the text after the envelope, with the end trimmed as
// RETR trims it (white space, then a last line of a single dot). LIST, STAT and the RETR status
// line give this size.
// A zero byte, which RETR stops at, is not looked for: the SMTP service refuses a message
// that holds one, so stored mail never does.
qint64 ServedSize(int fd, qint64 fileSize, const SServedMessage& served);

// The text of a RETR reply: the Return-Path line, then the file's text after the envelope as
// StreamRetrText gives it. The line end of the Return-Path line goes only with text after it,
// since RETR trims the end of what it sends. ServedSize counts exactly these bytes and CR LF.
TextResult StreamServedText(int fd, qint64 fileSize, const SServedMessage& served,
                            const TextSink& sink, char* piece, qsizetype pieceSize);

// The message as the client ends up with it, the transfer's transparency undone: the text of
// StreamServedText with the first dot taken off every line that begins with one (the stored
// text keeps the SMTP client's dot-stuffing, RFC 5321 section 4.5.2), then the last line's
// CR LF. IMAP sends exactly this for BODY[]; a POP3 client arrives at the same bytes once it
// undoes RETR's dot-stuffing (RFC 1939, section 3).
TextResult StreamClientText(int fd, qint64 fileSize, const SServedMessage& served,
                            const TextSink& sink, char* piece, qsizetype pieceSize);

// The octets StreamClientText gives (IMAP's RFC822.SIZE), or -1 when the file cannot be read.
// Reads the whole file.
qint64 ClientTextSize(int fd, qint64 fileSize, const SServedMessage& served);
