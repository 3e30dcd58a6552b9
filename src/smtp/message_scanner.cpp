/*
 * Steps a byte-by-byte state machine over each chunk, keeping m_position between calls so the
 * terminator may span chunks. m_bareBreak is set on a zero byte, a lone LF or a CR not followed by
 * LF.
 */
#include "smtp/message_scanner.h"

void CMessageScanner::Reset()
{
    m_position = kLineStart;
    m_bareBreak = false;
}

qsizetype CMessageScanner::Scan(QByteArrayView bytes)
{
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\0')
            m_bareBreak = true;
        switch (m_position) {
        case kLineStart:
        case kInLine:
            if (c == '\r')
                m_position = kCr;
            else if (c == '.' && m_position == kLineStart)
                m_position = kDot;
            else {
                m_bareBreak |= c == '\n';
                m_position = kInLine;
            }
            break;
        case kDot:
            if (c == '\r') {
                m_position = kDotCr;
            } else {
                m_bareBreak |= c == '\n';
                m_position = kInLine;
            }
            break;
        case kCr:
        case kDotCr:
            if (c == '\n') {
                // "." CR LF at a line start moves through kDot, kDotCr and kEnded, and the count
                // includes this LF; CR LF inside a line returns to kLineStart.
                m_position = m_position == kDotCr ? kEnded : kLineStart;
                if (m_position == kEnded)
                    return i + 1;
            } else {
                // The CR before this byte stood alone; this byte starts over inside the line.
                m_bareBreak = true;
                // In CR CR LF the second CR becomes the pending one, so the LF still ends the
                // line.
                m_position = c == '\r' ? kCr : kInLine;
            }
            break;
        case kEnded:
            return i;
        }
    }
    return size;
}
