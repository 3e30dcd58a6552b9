/*
 * Opens one message file and serves its client text as a range of octets. Open reads the
 * served-message envelope, takes or counts the client size, and caches the header by streaming
 * until the first CR LF CR LF. Stream and Read give out windows of that text by running
 * StreamClientText from the start and passing only the window's bytes on. ClientOffset and
 * ClientLength turn file positions after the envelope into client positions by removing stuffed
 * dots and adding the Return-Path line. The descriptor is opened by Open, shared by every later
 * read, and closed by the destructor; HeaderFields and HeaderValue work on an in-memory header
 * split into folded fields.
 */
#include "imap/imap_message_text.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// m_fd starts at -1, so an object that was never opened closes nothing; one whose Open failed
// after the open call still has its descriptor closed here.
CImapMessageText::~CImapMessageText()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CImapMessageText::Open(const QString& path, qint64 size)
{
    // O_NONBLOCK keeps the open itself from waiting on a FIFO put in the folder.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info{};
    // fstat on the open descriptor checks the very file that was opened; a directory, FIFO or
    // device makes Open return false.
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    m_fileSize = static_cast<qint64>(info.st_size);
    if (!ReadServedMessage(m_fd, m_fileSize, &m_served))
        return false;
    // A size kept by the index is taken as it is; -1 has ClientTextSize count it, and a negative
    // count fails the open.
    m_size = size >= 0 ? size : ClientTextSize(m_fd, m_fileSize, m_served);
    if (m_size < 0)
        return false;
    m_header.clear();
    QByteArray piece(kTextPiece, Qt::Uninitialized);
    const TextSink collect = [this](const char* data, qsizetype size) {
        // The search restarts 3 bytes back so a CR LF CR LF split across pieces is still found: a
        // piece ending "\r\n\r" followed by one starting "\n" matches at the old size minus 3.
        const qsizetype from = std::max<qsizetype>(0, m_header.size() - 3);
        m_header.append(data, size);
        const qsizetype end = m_header.indexOf("\r\n\r\n", from);
        if (end >= 0) {
            // The blank line stays in the header; returning false stops the stream at once.
            m_header.truncate(end + 4);
            return false;
        }
        // Streaming stops once kMaxHeader bytes are collected without a blank line, which leaves
        // the header cut there.
        return m_header.size() < kMaxHeader;
    };
    const TextResult result = StreamClientText(m_fd, m_fileSize, m_served, collect, piece.data(), piece.size());
    // The collector stops the stream by returning false, which comes back as SinkFailed; only
    // ReadFailed fails the open.
    if (result == TextResult::ReadFailed)
        return false;
    // Without a blank line the whole text is the header.
    m_header.truncate(std::min<qint64>(m_header.size(), m_size));
    return true;
}

TextResult CImapMessageText::Stream(qint64 offset, qint64 length, const TextSink& sink, char* piece)
{
    const qint64 end = std::min(m_size, offset + length);
    // An empty window, or one that starts at or past the end, returns Done without reading the
    // file.
    if (offset >= end)
        return TextResult::Done;
    qint64 position = 0;
    bool done = false;
    // position counts client bytes seen so far; each piece [position, position + size) is cut to
    // [offset, end). With offset 10, length 5 and pieces of 8, the second piece [8, 16) passes
    // data + 2 for 5 bytes, sets done and stops.
    const TextSink window = [&](const char* data, qsizetype size) {
        const qint64 from = std::max(position, offset);
        const qint64 to = std::min(position + size, end);
        position += size;
        if (from < to && !sink(data + (from - (position - size)), to - from))
            return false;
        done = position >= end;
        return !done;
    };
    const TextResult result = StreamClientText(m_fd, m_fileSize, m_served, window, piece, kTextPiece);
    // Stopping after the window ends also comes back as SinkFailed, so it is turned into Done; a
    // sink that refuses earlier stays SinkFailed.
    return result == TextResult::SinkFailed && done ? TextResult::Done : result;
}

namespace {
// The stuffed dots among the file's bytes [from, to): a "." that begins a line.
qint64 StuffedDots(int fd, qint64 lineStart, qint64 from, qint64 to, char* piece)
{
    // The scan starts at lineStart even when `from` is later, so whether a dot begins a line is
    // known; its cost grows with the distance from lineStart.
    qint64 dots = 0;
    bool atLineStart = true;
    for (qint64 at = lineStart; at < to;) {
        const ssize_t got = ::pread(fd, piece, size_t(std::min<qint64>(kTextPiece, to - at)), off_t(at));
        // A read error or the file's end stops the count early with what was found.
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (atLineStart && piece[i] == '.' && at + i >= from)
                ++dots;
            atLineStart = piece[i] == '\n';
        }
        at += got;
    }
    return dots;
}
} // namespace

qint64 CImapMessageText::ClientOffset(qint64 fileOffset, char* piece) const
{
    // The served text begins with the Return-Path line (its text plus CR LF), which is not in the
    // file. With start 100, a 20-byte return path, fileOffset 150 and one stuffed dot before it:
    // 150 - 100 + 22 - 1 = 71.
    const qint64 shift = m_served.returnPath.isEmpty() ? 0 : m_served.returnPath.size() + 2;
    return fileOffset - m_served.start + shift
           - StuffedDots(m_fd, m_served.start, m_served.start, fileOffset, piece);
}

qint64 CImapMessageText::ClientLength(qint64 from, qint64 to, char* piece) const
{
    // Each stuffed dot in [from, to) is dropped from the client text, so 40 file bytes with 2
    // stuffed dots give 38 octets.
    return to - from - StuffedDots(m_fd, m_served.start, from, to, piece);
}

bool CImapMessageText::Read(qint64 offset, qint64 length, QByteArray* text, char* piece)
{
    // The buffer is cleared first; true only when the whole window was delivered.
    text->clear();
    return Stream(offset, length, [text](const char* data, qsizetype size) {
        text->append(data, size);
        return true;
    }, piece) == TextResult::Done;
}

namespace {
// Calls `take` with each field of the header (its lines with their CR LF) and its name.
template <typename Take>
void ForEachField(const QByteArray& header, Take take)
{
    qsizetype start = 0;
    while (start < header.size()) {
        qsizetype end = start;
        // A field runs on over the lines that start with a blank (folding).
        do {
            // end advances one line at a time, past each LF, and goes on while the next line
            // starts with a blank or tab.
            const qsizetype lf = header.indexOf('\n', end);
            end = lf < 0 ? header.size() : lf + 1;
        } while (end < header.size() && (header[end] == ' ' || header[end] == '\t'));
        const QByteArrayView field(header.constData() + start, end - start);
        // The blank line ends the walk; text after it is never seen as a field.
        if (field == "\r\n" || field == "\n")
            break;   // the blank line ends the header
        const qsizetype colon = field.indexOf(':');
        // A field without a colon gets an empty name, so it matches no name.
        take(field, colon < 0 ? QByteArrayView() : field.first(colon).trimmed());
        start = end;
    }
}
} // namespace

QByteArray HeaderFields(const QByteArray& header, const QList<QByteArray>& names, bool exclude)
{
    QByteArray result;
    ForEachField(header, [&](QByteArrayView field, QByteArrayView name) {
        // Names are compared in upper case, so `names` must hold upper-case names; a nameless
        // field is never named, so only `exclude` keeps it.
        const bool named = !name.isEmpty() && names.contains(name.toByteArray().toUpper());
        if (named != exclude)
            result += field;
    });
    // The blank line is always added, so a header with no matching field gives "\r\n".
    return result + "\r\n";
}

QByteArray HeaderValue(const QByteArray& header, QByteArrayView name)
{
    QByteArray value;
    bool found = false;
    ForEachField(header, [&](QByteArrayView field, QByteArrayView fieldName) {
        // Only the first field with the name counts; later ones are skipped.
        if (found || fieldName.compare(name, Qt::CaseInsensitive) != 0)
            return;
        found = true;
        QByteArray text = field.sliced(field.indexOf(':') + 1).toByteArray();
        // Unfolding removes the line breaks only, so the blank that began a continuation line
        // stays inside the value.
        text.replace("\r\n", "").replace('\n', "");
        value = text.trimmed();
        // An empty value is made non-null so the caller can tell a field that is present but empty
        // from one that is absent (null).
        if (value.isNull())
            value = "";
    });
    return found ? value : QByteArray();
}
