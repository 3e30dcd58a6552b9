// The search keys of SEARCH and UID SEARCH (RFC 3501 section 6.4.4) read into a tree, and the
// tree tested against one message. The text keys compare without regard to letter case; the
// header keys see the decoded text of encoded words (RFC 2047).
//
// Thread use: pure functions and values; used on IMAP session threads.
#pragma once

#include "imap/imap_mailbox.h"
#include "imap/imap_parser.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <functional>
#include <memory>

// What a search key may look at of a message; the header and the text are read on demand.
struct SSearchSubject
{
    const SImapMessage* message = nullptr;
    quint32 number = 0;          // its message number
    quint32 largestNumber = 0;   // "*" of a sequence set
    quint32 largestUid = 0;      // "*" of a UID set
    std::function<const QByteArray&()> header;   // the header with its blank line
    std::function<const QByteArray&()> text;     // the whole served text
};

class CSearchQuery
{
public:
    CSearchQuery();
    ~CSearchQuery();
    CSearchQuery(CSearchQuery&&) noexcept;
    CSearchQuery& operator=(CSearchQuery&&) noexcept;

    // Reads the arguments of SEARCH (a leading "CHARSET UTF-8" or "US-ASCII" is taken; other
    // charsets are refused with `badCharset`). False with `error` when they are not keys.
    bool Parse(const QList<SImapToken>& args, QByteArray* error, bool* badCharset);
    bool Matches(const SSearchSubject& subject) const;
    // The query reads the message file (text or header keys).
    bool NeedsText() const;

    struct SNode;

private:
    std::unique_ptr<SNode> m_root;
};

// A date of a search key: "1-Feb-1994" (RFC 3501 section 9, "date"), quoted or not.
QDate ParseSearchDate(QByteArrayView text);
