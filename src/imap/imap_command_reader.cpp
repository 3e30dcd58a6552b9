/*
 * Turns received bytes into IMAP commands with a small state machine driven by Next. In the Line
 * state each line ending in CR LF goes to TakeLine, which checks the limits and then either
 * finishes the command, starts reading a literal, or refuses the command. The Literal state copies
 * the announced octets into m_command. Refuse builds the tagged reply from the command's first
 * line. Through DropAfter, it moves the reader into DropLiteral and DropLine, which throw away
 * what the client still sends of a refused command and keep only a short tail.
 */
#include "imap/imap_command_reader.h"

#include <algorithm>

namespace {
// Bytes of a dropped line kept while its end has not come: enough for the literal it may
// announce at its end.
constexpr qsizetype kDroppedTail = 32;

// Accepts printable ASCII only, so space, control bytes and DEL fail, and so do the bytes listed
// below.
bool IsTagChar(char c)
{
    // ASTRING-CHAR without "+" (RFC 3501 section 9, "tag").
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !QByteArrayView("(){%*\"\\+").contains(c);
}
} // namespace

// E.g. "a1 NOOP" gives "a1", while "+x NOOP", an empty first word or a first word over 64 bytes
// gives "*".
QByteArray CommandTag(QByteArrayView line)
{
    const qsizetype blank = line.indexOf(' ');
    const QByteArrayView tag = blank < 0 ? line : line.first(blank);
    if (tag.isEmpty() || tag.size() > 64 || !std::all_of(tag.begin(), tag.end(), IsTagChar))
        return "*";
    return tag.toByteArray();
}

// E.g. "A1 APPEND INBOX {12+}" gives a non-synchronizing length of 12, with textStart at the "{";
// "{}", "{+}" and "{1a}" give nothing found.
SLiteralAnnouncement FindLiteralAnnouncement(QByteArrayView line)
{
    SLiteralAnnouncement found;
    if (!line.endsWith('}'))
        return found;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return found;
    QByteArrayView digits = line.sliced(open + 1, line.size() - open - 2);
    bool synchronizing = true;
    if (digits.endsWith('+')) {
        synchronizing = false;
        digits.chop(1);
    }
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return found;
    // The running value is held at kMaxAnnounced, so a long run of digits cannot overflow; a
    // length capped this way is far past kMaxLiteralLength and is refused.
    qint64 length = 0;
    for (const char c : digits) {
        length = length * 10 + (c - '0');
        if (length >= SLiteralAnnouncement::kMaxAnnounced) {
            length = SLiteralAnnouncement::kMaxAnnounced;
            break;
        }
    }
    found.found = true;
    found.synchronizing = synchronizing;
    found.length = length;
    found.textStart = open;
    return found;
}

void CImapCommandReader::Reset()
{
    m_buffer.clear();
    m_command.clear();
    m_state = EState::Line;
    m_remaining = 0;
}

// Loops until it fills `input` or needs more bytes; a `break` goes on with whatever state is now
// set.
bool CImapCommandReader::Next(SInput* input)
{
    for (;;) {
        switch (m_state) {
        case EState::Line: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0) {
                // A line that still has no CR LF but is past kMaxLineLength is refused at once,
                // without waiting for its end; only its last kDroppedTail bytes are kept after
                // that.
                if (m_buffer.size() <= kMaxLineLength)
                    return false;
                Refuse(m_buffer, "BAD Line too long", {}, input);
                m_buffer = m_buffer.right(kDroppedTail);
                // Set after Refuse, because Refuse puts the state back to Line.
                m_state = EState::DropLine;
                return true;
            }
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (TakeLine(line, input))
                return true;
            break;
        }
        case EState::Literal: {
            // A literal may arrive over several Feed calls; each pass takes what is buffered, but
            // never more than what is left of the literal.
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_remaining, m_buffer.size()));
            if (take == 0)
                return false;
            const QByteArrayView piece(m_buffer.constData(), take);
            // A zero byte refuses the command even in the middle of a literal: the rest of the
            // literal and then the rest of the line are dropped. E.g. a NUL in the first 10 of 50
            // octets leaves 40 to drop.
            if (piece.contains('\0')) {
                m_remaining -= take;
                m_buffer.remove(0, take);
                Refuse({}, "BAD NUL byte in literal", {}, input);
                m_state = m_remaining > 0 ? EState::DropLiteral : EState::DropLine;
                return true;
            }
            m_command.append(piece.data(), piece.size());
            m_remaining -= take;
            m_buffer.remove(0, take);
            if (m_remaining == 0)
                m_state = EState::Line;
            break;
        }
        case EState::DropLiteral: {
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_remaining, m_buffer.size()));
            if (take == 0)
                return false;
            m_remaining -= take;
            m_buffer.remove(0, take);
            if (m_remaining == 0)
                m_state = EState::DropLine;
            break;
        }
        case EState::DropLine: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0) {
                if (m_buffer.size() > kDroppedTail)
                    m_buffer.remove(0, m_buffer.size() - kDroppedTail);
                return false;
            }
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            m_state = EState::Line;
            // The state is Line at this point, and DropAfter changes it only when a
            // non-synchronizing literal is announced at the end of the dropped line.
            DropAfter(line);
            break;
        }
        }
    }
}

bool CImapCommandReader::TakeLine(const QByteArray& line, SInput* input)
{
    const SLiteralAnnouncement literal = FindLiteralAnnouncement(line);
    if (line.size() > kMaxLineLength) {
        Refuse(line, "BAD Line too long", line, input);
        return true;
    }
    if (line.contains('\0')) {
        Refuse(line, "BAD NUL byte in command", line, input);
        return true;
    }
    // Counts what is kept so far, this line, its CR LF and the announced literal, so an oversize
    // command is refused before its literal arrives; e.g. 255000 kept + 100 + 2 + 10000 = 265102,
    // which exceeds 262144.
    const qint64 total = m_command.size() + line.size() + 2 + (literal.found ? literal.length : 0);
    if (literal.found && literal.length > kMaxLiteralLength) {
        // RFC 7888 section 4: a server may refuse a literal it will not take with a tagged NO
        // at once, before the client sends (or, for "{n+}", while it sends) the octets.
        Refuse(line, "NO [TOOBIG] Literal too large", line, input);
        return true;
    }
    if (total > kMaxCommandLength) {
        Refuse(line, "NO [TOOBIG] Command too long", line, input);
        return true;
    }
    m_command += line;
    if (!literal.found) {
        input->kind = SInput::EKind::Command;
        input->text.swap(m_command);
        m_command.clear();
        return true;
    }
    // The CR LF is kept between the line and its literal; a "{0}" literal goes straight back to
    // Line.
    m_command += "\r\n";
    m_remaining = literal.length;
    m_state = m_remaining > 0 ? EState::Literal : EState::Line;
    // Returning false lets Next read the literal's octets at once, since no continuation request
    // is sent for "{n+}".
    if (!literal.synchronizing)
        return false;
    input->kind = SInput::EKind::Continue;
    input->text.clear();
    return true;
}

void CImapCommandReader::Refuse(QByteArrayView firstLine, const QByteArray& reply,
                                QByteArrayView line, SInput* input)
{
    // When earlier lines are already kept, the tag is in m_command's first line.
    const QByteArray tag = CommandTag(m_command.isEmpty() ? firstLine : QByteArrayView(m_command));
    m_command.clear();
    input->kind = SInput::EKind::Refused;
    input->text = tag + ' ' + reply;
    m_state = EState::Line;
    DropAfter(line);
}

void CImapCommandReader::DropAfter(QByteArrayView line)
{
    const SLiteralAnnouncement literal = FindLiteralAnnouncement(line);
    // A client waits for the continuation of a synchronizing literal, which it does not get:
    // the tagged reply ends its command.
    if (!literal.found || literal.synchronizing)
        return;
    // E.g. "{20+}" drops 20 octets and then the rest of the line; "{0+}" goes straight to
    // DropLine.
    m_remaining = literal.length;
    m_state = m_remaining > 0 ? EState::DropLiteral : EState::DropLine;
}
