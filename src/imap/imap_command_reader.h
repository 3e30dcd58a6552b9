// Cuts the bytes an IMAP client sends into whole commands (RFC 3501 section 2.2): a command is
// a line ending in CR LF, or several lines joined by literals ("{n}" or, with LITERAL+ of RFC
// 7888, "{n+}", at the end of a line, then n octets). The reader asks the session to send the
// continuation request for a synchronizing literal, and refuses what it will not hold: a line
// longer than kMaxLineLength, a literal longer than kMaxLiteralLength (answered at once; the
// octets of a non-synchronizing one are read and dropped as they come, never kept), a command
// longer than kMaxCommandLength, and a zero byte anywhere.
//
// Thread use: a plain value of one session; no locking.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class CImapCommandReader
{
public:
    static constexpr qsizetype kMaxLineLength = 8192;
    static constexpr qint64 kMaxLiteralLength = 64 * 1024;
    static constexpr qsizetype kMaxCommandLength = 256 * 1024;

    // What Next gives.
    struct SInput
    {
        enum class EKind {
            Command,        // `text`: the whole command without its last CR LF, literals inline
            Continue,       // send a continuation request ("+ ...") for a literal now
            Refused,        // send `text`, a ready tagged reply, and the command is dropped
        };
        EKind kind = EKind::Command;
        QByteArray text;
    };

    // Appends received bytes; nothing is taken apart until Next.
    void Feed(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    // Takes the next piece of input apart. False when more bytes are needed first.
    bool Next(SInput* input);
    // Forgets every byte received and every command begun (after STARTTLS).
    void Reset();
    // Bytes received and not taken apart yet, for a session that bounds them while it waits.
    qsizetype Buffered() const { return m_buffer.size(); }

private:
    enum class EState {
        Line,           // reading a line of the command
        Literal,        // reading m_remaining octets of a literal into the command
        DropLiteral,    // reading and dropping m_remaining octets of a refused literal
        DropLine,       // dropping bytes up to the end of a refused line
    };

    // A finished line (without CR LF) of the current command.
    bool TakeLine(const QByteArray& line, SInput* input);
    // Drops the current command (whose first line is `firstLine` when none of it is kept yet)
    // and answers "<tag> <reply>" for it at once. A non-synchronizing literal announced at the
    // end of `line` is read and dropped, and the rest of the command after it.
    void Refuse(QByteArrayView firstLine, const QByteArray& reply, QByteArrayView line,
                SInput* input);
    // After a dropped line: drops the literal it announces (only a non-synchronizing one, for
    // which the client does not wait) and the line after that.
    void DropAfter(QByteArrayView line);

    QByteArray m_buffer;
    QByteArray m_command;
    EState m_state = EState::Line;
    qint64 m_remaining = 0;
};

// A literal announced at the end of a line: "{n}" or "{n+}".
struct SLiteralAnnouncement
{
    bool found = false;
    bool synchronizing = true;
    qint64 length = 0;          // held at kMaxAnnounced when larger
    qsizetype textStart = 0;    // where the "{" stands in the line
    static constexpr qint64 kMaxAnnounced = Q_INT64_C(1) << 40;
};
SLiteralAnnouncement FindLiteralAnnouncement(QByteArrayView line);

// The tag of a command line: its first word when it is a valid tag, else "*" (RFC 3501: a
// reply to a line that could not be read carries the tag when there is one).
QByteArray CommandTag(QByteArrayView line);
