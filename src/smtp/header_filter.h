// The header section of a message as it streams in during the data phase: kept (bounded) for
// the checks that read it (From:, DKIM), and rid of any Authentication-Results field that
// claims to come from our own host name, which only a forger could have written (RFC 8601
// 5). The body passes through untouched.
//
// Thread use: one object per SMTP session, on its thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class CHeaderFilter
{
public:
    static constexpr qsizetype kMaxHeader = 64 * 1024;

    // Starts a message. With an empty `hostName` nothing is removed.
    void Begin(const QByteArray& hostName);
    // The bytes to keep of the next piece of the data phase (raw, dot-stuffed as received).
    QByteArray Feed(QByteArrayView bytes);
    // The rest held back, at the end of the data phase.
    QByteArray Finish();

    // The header section seen so far (its fields as kept, each line with its CR LF); cut at
    // kMaxHeader.
    const QByteArray& Header() const { return m_header; }
    int Removed() const { return m_removed; }

    // True when `field` (a whole header field, folded lines included) is an
    // Authentication-Results field whose authserv-id is `hostName` (any letter case).
    static bool ClaimsHost(const QByteArray& field, const QByteArray& hostName);

private:
    QByteArray Line(const QByteArray& line);
    QByteArray Release();

    QByteArray m_hostName;
    QByteArray m_partial;   // an incomplete line
    QByteArray m_field;     // the field being read (its continuation lines may follow)
    QByteArray m_header;
    bool m_inHeader = true;
    int m_removed = 0;
};
