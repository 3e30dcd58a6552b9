// Finds the end of the message text in the SMTP data phase (RFC 5321 section 4.1.1.4: the line
// "." after CR LF) as the bytes arrive, and notes any bare CR, bare LF or zero byte on the way.
//
// Only CR LF "." CR LF ends the data (the data phase starts at the beginning of a line, so "."
// CR LF alone is an empty message). A message that holds a bare CR, a bare LF or a zero byte is
// refused after its end: another server that reads such a byte as a line break could find an
// end of data that this server did not see when the message is relayed (SMTP smuggling).
//
// The terminator may be split across receives in any way; the scanner keeps the few bytes of
// state it needs between calls.
//
// Thread use: one object per SMTP session, on its thread.
#pragma once

#include <QByteArrayView>

class CMessageScanner
{
public:
    // Starts a new data phase: at the beginning of a line, nothing seen.
    void Reset();

    // Scans the next received bytes. Returns how many of them belong to the data phase: all of
    // them while the end has not been seen, otherwise up to and including the LF of the
    // terminating line (the rest are command lines). No bytes may be scanned after the end.
    qsizetype Scan(QByteArrayView bytes);

    // True once the terminating line has been scanned.
    bool AtEnd() const { return m_position == kEnded; }
    // True when a bare CR, a bare LF or a zero byte has been seen in this data phase.
    bool HasBareBreak() const { return m_bareBreak; }

private:
    enum Position {
        kLineStart,   // after CR LF, or at the start of the data
        kInLine,      // inside a line
        kCr,          // after a CR inside a line
        kDot,         // after "." at the start of a line
        kDotCr,       // after "." CR at the start of a line
        kEnded,       // after CR LF "." CR LF
    };

    Position m_position = kLineStart;
    bool m_bareBreak = false;
};
