// SEARCH and UID SEARCH (RFC 3501 section 6.4.4).
#include "imap/imap_connection.h"
#include "imap/imap_message_text.h"
#include "imap/imap_search_query.h"

namespace {
// The text of a message a search reads whole, at most.
constexpr qint64 kMaxSearchedText = 16 * 1024 * 1024;
} // namespace

// A parse failure gives NO with BADCHARSET when the charset was refused, and otherwise BAD with
// the parser's text.
void CImapConnection::DoSearch(const SImapCommand& command)
{
    const bool byUid = command.name == "UID SEARCH";
    CSearchQuery query;
    QByteArray error;
    bool badCharset = false;
    if (!query.Parse(command.args, &error, &badCharset)) {
        Tagged(command.tag, badCharset ? QByteArray("NO [BADCHARSET (UTF-8 US-ASCII)] Unsupported charset")
                                       : "BAD " + error);
        return;
    }
    // One scratch buffer of kTextPiece bytes, sized on first use and reused for every read.
    if (m_readPiece.isEmpty())
        m_readPiece.resize(kTextPiece);
    const bool needsText = query.NeedsText();
    QByteArray result = "SEARCH";
    SSearchSubject subject;
    subject.largestNumber = quint32(m_messages.size());
    subject.largestUid = m_messages.isEmpty() ? 0 : m_messages.back().uid;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const SImapMessage& message = m_messages[i];
        CImapMessageText text;
        QByteArray whole;
        bool wholeRead = false;
        // A message's file is opened only when the query needs text; if it cannot be opened, the
        // message is left out of the result.
        if (needsText && !text.Open(message.path, message.size))
            continue;   // gone: another session expunged it
        subject.message = &message;
        subject.number = quint32(i + 1);
        subject.header = [&text]() -> const QByteArray& { return text.Header(); };
        // The body is read once per message, on the first call and at most kMaxSearchedText bytes,
        // and later criteria reuse it. Both lambdas capture this iteration's locals and are
        // replaced on the next iteration.
        subject.text = [&]() -> const QByteArray& {
            if (!wholeRead) {
                wholeRead = true;
                text.Read(0, std::min(text.Size(), kMaxSearchedText), &whole, m_readPiece.data());
            }
            return whole;
        };
        if (query.Matches(subject))
            result += ' ' + QByteArray::number(byUid ? message.uid : quint32(i + 1));
    }
    Untagged(result);
    Tagged(command.tag, "OK SEARCH completed");
}
