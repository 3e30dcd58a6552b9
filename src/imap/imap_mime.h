// The MIME structure of a message for FETCH (RFC 3501 section 7.4.2): ENVELOPE, BODY and
// BODYSTRUCTURE, and where a section with part numbers lies in the served text. GMime reads
// the message as a stream from its file (the bodies stay in the file, so a large message
// never sits in memory); a message it cannot take apart is one text/plain part.
//
// Thread use: pure functions over one message's text; called on IMAP session threads. GMime
// is set up once per process, on first use, from any thread.
#pragma once

#include "imap/imap_fetch_request.h"
#include "imap/imap_message_text.h"

#include <QByteArray>

// The ENVELOPE of a message with this header.
QByteArray EnvelopeOf(const QByteArray& header);

// BODYSTRUCTURE (`extended`) or BODY of the message.
QByteArray BodyStructureOf(CImapMessageText& text, bool extended, char* piece);

// Where the text of a section lies: a window of the served text, or (`inMemory`) a text made
// for it (HEADER.FIELDS, the header of a part).
struct SSectionWindow
{
    qint64 offset = 0;
    qint64 length = 0;
    bool inMemory = false;
};

// Finds the text of the section `item` names (its partial window is the caller's). False when
// the message has no such part.
bool LocateSection(CImapMessageText& text, const SFetchItem& item, char* piece,
                   SSectionWindow* window, QByteArray* made);

// The text of a header field's value with its encoded words (RFC 2047) decoded to UTF-8.
QByteArray DecodeHeaderText(const QByteArray& value);
