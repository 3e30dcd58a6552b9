// The data items of a FETCH command (RFC 3501 section 6.4.5) read into a list: the macros ALL,
// FAST and FULL expanded, each BODY[section]<partial> taken apart into its part numbers, its
// text specifier and its window.
//
// Thread use: pure functions; called on IMAP session threads.
#pragma once

#include "imap/imap_parser.h"

#include <QByteArray>
#include <QList>

struct SFetchItem
{
    enum class EKind { Uid, Flags, InternalDate, Size, Envelope, BodyStructure, Body, Section };
    // What a section names of its part (RFC 3501 section 6.4.5, "section-text").
    enum class EText { Whole, Header, HeaderFields, HeaderFieldsNot, Text, Mime };

    EKind kind = EKind::Uid;
    QByteArray name;            // the item's name in the response ("BODY[TEXT]<0>", "RFC822")
    bool peek = true;           // does not set \Seen
    QList<int> part;            // part numbers, empty for the message itself
    EText text = EText::Whole;
    QList<QByteArray> fields;   // HEADER.FIELDS (.NOT): the field names, upper case
    qint64 partialStart = -1;   // <start.length>: -1 without a window
    qint64 partialLength = 0;
};

// Reads the items: one atom, or a parenthesized list of atoms. False with `error` when an item
// is unknown or malformed.
bool ParseFetchItems(const SImapToken& items, QList<SFetchItem>* parsed, QByteArray* error);
