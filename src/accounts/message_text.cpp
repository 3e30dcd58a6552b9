#include "accounts/message_text.h"

#include "accounts/mail_format.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// One pread, retried when a signal interrupts it. -1 on an error.
qsizetype ReadAt(int fd, char* buffer, qsizetype size, qint64 offset)
{
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Sends the bytes [from, to) of the file again, through a small buffer: text that was held back
// as a possible end and then turned out to be followed by more text.
TextResult ResendRange(int fd, qint64 from, qint64 to, const TextSink& sink)
{
    char buffer[4096];
    while (from < to) {
        const qsizetype got = ReadAt(fd, buffer, std::min<qint64>(sizeof(buffer), to - from), from);
        if (got <= 0)
            return TextResult::ReadFailed;   // the file shrank under us
        if (!sink(buffer, got))
            return TextResult::SinkFailed;
        from += got;
    }
    return TextResult::Done;
}

// The TOP selection as a line filter, fed with the content of lines (without their line ends)
// in pieces and told where each line ends.
class CTopFilter
{
public:
    CTopFilter(int bodyLines, const TextSink& sink) : m_bodyLines(qMax(bodyLines, 0)), m_sink(sink) {}

    bool IsDone() const { return m_phase == Phase::Done; }

    bool Content(const char* data, qsizetype size)
    {
        if (size <= 0 || m_phase == Phase::Done)
            return true;
        m_lineOpen = true;
        if (m_phase == Phase::Leading) {
            while (size > 0 && IsTrimmedSpace(*data)) {
                ++data;
                --size;
            }
            if (size == 0)
                return true;
            m_phase = Phase::FirstLine;
        }
        m_lineEmpty = false;
        return m_sink(data, size);
    }

    bool EndLine()
    {
        const bool empty = m_lineEmpty;
        m_lineOpen = false;
        m_lineEmpty = true;
        switch (m_phase) {
        case Phase::Leading:
            return true;   // a blank line before the header
        case Phase::FirstLine:
            m_phase = Phase::Header;
            break;
        case Phase::Header:
            if (empty)
                m_phase = m_bodyLines > 0 ? Phase::Body : Phase::Done;
            break;
        case Phase::Body:
            if (--m_bodyLines <= 0)
                m_phase = Phase::Done;
            break;
        case Phase::Done:
            return true;
        }
        return m_sink("\r\n", 2);
    }

    // At the end of the text: a last line without a line end is still a line.
    bool Finish() { return m_lineOpen ? EndLine() : true; }

private:
    enum class Phase { Leading, FirstLine, Header, Body, Done };
    Phase m_phase = Phase::Leading;
    int m_bodyLines;
    bool m_lineOpen = false;
    bool m_lineEmpty = true;
    const TextSink& m_sink;
};
} // namespace

TextResult StreamRetrText(int fd, qint64 start, qint64 fileSize, const TextSink& sink,
                          char* buffer, qsizetype pieceSize)
{
    qint64 offset = start;      // file offset of buffer[0]
    qint64 sent = start;        // text handed to the sink so far (its end, as a file offset)
    qint64 keepEnd = start;     // where the text ends once its end is trimmed, as far as read
    char lastByte = '\n';       // the byte before buffer[0] (the text's start counts as a line end)
    while (offset < fileSize) {
        const qsizetype got = ReadAt(fd, buffer, std::min<qint64>(pieceSize, fileSize - offset), offset);
        if (got < 0)
            return TextResult::ReadFailed;
        if (got == 0)
            break;
        const char* zero = static_cast<const char*>(std::memchr(buffer, 0, got));
        const qsizetype length = zero ? zero - buffer : got;

        // The trimmed end can only move forward as text is added. A last line that is a single
        // dot is a terminator stored with the text, and would end the reply early: it goes too.
        // Dots the user wrote at the end of a line stay.
        const char* text = buffer;
        qsizetype textEnd = length;
        while (textEnd > 0 && IsTrimmedSpace(text[textEnd - 1]))
            --textEnd;
        if (textEnd > 0) {
            const char before = textEnd > 1 ? text[textEnd - 2] : lastByte;
            const bool loneDot = text[textEnd - 1] == '.' && before == '\n';
            keepEnd = offset + textEnd - (loneDot ? 1 : 0);
        }
        if (length > 0)
            lastByte = text[length - 1];

        if (keepEnd > sent) {
            if (sent < offset) {
                const TextResult result = ResendRange(fd, sent, std::min(keepEnd, offset), sink);
                if (result != TextResult::Done)
                    return result;
                sent = std::min(keepEnd, offset);
            }
            if (keepEnd > sent) {
                if (!sink(text + (sent - offset), keepEnd - sent))
                    return TextResult::SinkFailed;
                sent = keepEnd;
            }
        }
        if (zero)
            break;
        offset += got;
    }
    return TextResult::Done;
}

TextResult StreamTopText(int fd, qint64 start, qint64 fileSize, const QByteArray& leadingLine,
                         int bodyLines, const TextSink& sink, char* buffer, qsizetype pieceSize)
{
    CTopFilter filter(bodyLines, sink);
    if (!leadingLine.isEmpty()
        && (!filter.Content(leadingLine.constData(), leadingLine.size()) || !filter.EndLine()))
        return TextResult::SinkFailed;
    qint64 offset = start;
    bool pendingCr = false;   // a CR at the end of the last piece: a line end if LF follows
    bool ended = false;       // a zero byte was found
    while (!filter.IsDone() && !ended && offset < fileSize) {
        const qsizetype got = ReadAt(fd, buffer, std::min<qint64>(pieceSize, fileSize - offset), offset);
        if (got < 0)
            return TextResult::ReadFailed;
        if (got == 0)
            break;
        offset += got;
        const char* text = buffer;
        const char* zero = static_cast<const char*>(std::memchr(text, 0, got));
        const qsizetype length = zero ? zero - text : got;
        ended = zero != nullptr;

        qsizetype pos = 0;
        if (pendingCr && length > 0) {
            pendingCr = false;
            const bool ok = text[0] == '\n' ? (pos = 1, filter.EndLine()) : filter.Content("\r", 1);
            if (!ok)
                return TextResult::SinkFailed;
        }
        while (pos < length && !filter.IsDone()) {
            const char* lf = static_cast<const char*>(std::memchr(text + pos, '\n', length - pos));
            if (lf) {
                qsizetype end = lf - text;
                const qsizetype next = end + 1;
                if (end > pos && text[end - 1] == '\r')
                    --end;
                if (!filter.Content(text + pos, end - pos) || !filter.EndLine())
                    return TextResult::SinkFailed;
                pos = next;
            } else {
                qsizetype end = length;
                if (text[end - 1] == '\r') {
                    pendingCr = true;
                    --end;
                }
                if (!filter.Content(text + pos, end - pos))
                    return TextResult::SinkFailed;
                pos = length;
            }
        }
    }
    if (pendingCr && !filter.Content("\r", 1))
        return TextResult::SinkFailed;
    if (!filter.Finish())
        return TextResult::SinkFailed;
    return TextResult::Done;
}
