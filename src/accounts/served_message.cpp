#include "accounts/served_message.h"

#include "accounts/mail_address.h"
#include "accounts/mail_format.h"

#include <cerrno>
#include <unistd.h>

namespace {
constexpr qsizetype kPiece = 4096;
// An envelope line is a command line of the SMTP session (at most 8 KiB); a longer first line
// is the text of some other file.
constexpr qsizetype kMaxEnvelopeLine = 16 * 1024;

qsizetype ReadAt(int fd, char* buffer, qsizetype size, qint64 offset)
{
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size_t(size), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// The line starting at `offset` without its line end, and the offset after its LF. False at
// the end of the file, for a line without LF or beyond kMaxEnvelopeLine, or on a read error
// (`failed`).
bool ReadLine(int fd, qint64 fileSize, qint64 offset, QByteArray* line, qint64* next, bool* failed)
{
    line->clear();
    char buffer[kPiece];
    while (offset < fileSize && line->size() <= kMaxEnvelopeLine) {
        const qsizetype got = ReadAt(fd, buffer, qMin<qint64>(kPiece, fileSize - offset), offset);
        if (got <= 0) {
            *failed = got < 0;
            return false;
        }
        const QByteArrayView piece(buffer, got);
        const qsizetype lf = piece.indexOf('\n');
        line->append(piece.first(lf < 0 ? got : lf));
        if (lf >= 0) {
            *next = offset + lf + 1;
            if (line->endsWith('\r'))
                line->chop(1);
            return true;
        }
        offset += got;
    }
    return false;
}
} // namespace

bool ReadServedMessage(int fd, qint64 fileSize, SServedMessage* served)
{
    *served = SServedMessage();
    qint64 offset = 0;
    QByteArray line;
    for (;;) {
        qint64 next = 0;
        bool failed = false;
        if (!ReadLine(fd, fileSize, offset, &line, &next, &failed))
            return !failed;
        QByteArrayView value;
        const EEnvelopeKey key = EnvelopeKeyOf(line, &value);
        if (key == EEnvelopeKey::None)
            return true;
        if (key == EEnvelopeKey::Sender && served->returnPath.isEmpty())
            served->returnPath = "Return-Path: <" + BareAddress(value.toByteArray()) + '>';
        offset = next;
        served->start = offset;
    }
}

qint64 ServedSize(int fd, qint64 fileSize, const SServedMessage& served)
{
    // Walk back from the end over the white space; then a last line that is a single dot goes
    // too, as RETR drops it.
    qint64 keepEnd = fileSize;
    char buffer[kPiece];
    while (keepEnd > served.start) {
        const qint64 from = qMax(served.start, keepEnd - kPiece);
        const qsizetype got = ReadAt(fd, buffer, keepEnd - from, from);
        if (got != keepEnd - from)
            break;   // unreadable: count the text as it stands
        qsizetype i = got;
        while (i > 0 && IsTrimmedSpace(buffer[i - 1]))
            --i;
        keepEnd = from + i;
        if (i > 0)
            break;
    }
    if (keepEnd > served.start) {
        const qint64 from = qMax(served.start, keepEnd - 2);
        const qsizetype got = ReadAt(fd, buffer, keepEnd - from, from);
        if (got == keepEnd - from && buffer[got - 1] == '.' && (got == 1 ? from == served.start : buffer[0] == '\n'))
            --keepEnd;
    }
    const qint64 text = keepEnd - served.start;
    qint64 size = served.returnPath.size();
    // The Return-Path line's own CR LF goes out only when text follows it (RETR trims it off
    // an empty message like any other line end); the last line's CR LF always does.
    if (text > 0)
        size += (served.returnPath.isEmpty() ? 0 : 2) + text;
    return size + 2;
}

TextResult StreamServedText(int fd, qint64 fileSize, const SServedMessage& served,
                            const TextSink& sink, char* piece, qsizetype pieceSize)
{
    bool lineOpen = !served.returnPath.isEmpty();
    if (lineOpen && !sink(served.returnPath.constData(), served.returnPath.size()))
        return TextResult::SinkFailed;
    const TextSink text = [&sink, &lineOpen](const char* data, qsizetype size) {
        if (lineOpen) {
            lineOpen = false;
            if (!sink("\r\n", 2))
                return false;
        }
        return sink(data, size);
    };
    return StreamRetrText(fd, served.start, fileSize, text, piece, pieceSize);
}

TextResult StreamClientText(int fd, qint64 fileSize, const SServedMessage& served,
                            const TextSink& sink, char* piece, qsizetype pieceSize)
{
    bool lineStart = true;
    const TextSink unstuff = [&sink, &lineStart](const char* data, qsizetype size) {
        qsizetype from = 0;
        for (qsizetype i = 0; i < size; ++i) {
            if (lineStart && data[i] == '.') {
                if (i > from && !sink(data + from, i - from))
                    return false;
                from = i + 1;
            }
            lineStart = data[i] == '\n';
        }
        return from >= size || sink(data + from, size - from);
    };
    const TextResult result = StreamServedText(fd, fileSize, served, unstuff, piece, pieceSize);
    if (result != TextResult::Done)
        return result;
    return sink("\r\n", 2) ? TextResult::Done : TextResult::SinkFailed;
}

qint64 ClientTextSize(int fd, qint64 fileSize, const SServedMessage& served)
{
    qint64 size = 0;
    QByteArray piece(kTextPiece, Qt::Uninitialized);
    const TextResult result = StreamClientText(
        fd, fileSize, served, [&size](const char*, qsizetype n) { size += n; return true; },
        piece.data(), piece.size());
    return result == TextResult::Done ? size : -1;
}
