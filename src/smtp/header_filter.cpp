/*
 * Splits the data phase into lines and, while in the header, collects each field with its
 * continuation lines in m_field until Release decides whether to pass it on. Feed keeps an
 * incomplete line in m_partial between calls, Line adds a line to the current field or starts the
 * next one, and Finish flushes what is still held. Begin must come before each message, as it
 * resets the header state and the removal count.
 */
#include "smtp/header_filter.h"

void CHeaderFilter::Begin(const QByteArray& hostName)
{
    m_hostName = hostName;
    m_partial.clear();
    m_field.clear();
    m_header.clear();
    m_inHeader = true;
    m_removed = 0;
}

QByteArray CHeaderFilter::Feed(QByteArrayView bytes)
{
    if (!m_inHeader)
        return bytes.toByteArray();
    QByteArray out;
    qsizetype start = 0;
    // The loop stops once the header ends, and the rest of the piece then goes out unchanged
    // below.
    while (m_inHeader && start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            m_partial += bytes.sliced(start);
            // A line without end longer than any header: not a header any more.
            if (m_partial.size() > kMaxHeader) {
                out += Release();
                out += m_partial;
                m_partial.clear();
                m_inHeader = false;
            }
            return out;
        }
        m_partial += bytes.sliced(start, end + 1 - start);
        start = end + 1;
        out += Line(m_partial);
        m_partial.clear();
    }
    if (start < bytes.size())
        out += bytes.sliced(start).toByteArray();
    return out;
}

QByteArray CHeaderFilter::Line(const QByteArray& line)
{
    // A line starting with "." also ends the header, so the data terminator is never held inside a
    // field.
    if (line == "\r\n" || line == "\n" || line.startsWith('.')) {
        // The blank line that ends the header section (or the end of the data phase).
        m_inHeader = false;
        return Release() + line;
    }
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_field.isEmpty()) {
        m_field += line;
        if (m_field.size() <= kMaxHeader)
            return QByteArray();
        // A field that grows past kMaxHeader ends header handling and goes out as it is,
        // unchecked.
        m_inHeader = false;
        return Release();
    }
    QByteArray out = Release();
    m_field = line;
    return out;
}

QByteArray CHeaderFilter::Release()
{
    QByteArray field;
    field.swap(m_field);
    if (field.isEmpty())
        return field;
    if (!m_hostName.isEmpty() && ClaimsHost(field, m_hostName)) {
        ++m_removed;
        return QByteArray();
    }
    // Fields that no longer fit are still passed on, just not kept in Header().
    if (m_header.size() + field.size() <= kMaxHeader)
        m_header += field;
    return field;
}

QByteArray CHeaderFilter::Finish()
{
    QByteArray out = m_inHeader ? Release() : QByteArray();
    out += m_partial;
    m_partial.clear();
    m_inHeader = false;
    return out;
}

bool CHeaderFilter::ClaimsHost(const QByteArray& field, const QByteArray& hostName)
{
    static const QByteArray kName = "authentication-results:";
    if (field.size() < kName.size() || field.left(kName.size()).toLower() != kName)
        return false;
    // authserv-id: the first word after the colon, before ";" or a blank; comments skipped.
    QByteArray value = field.mid(kName.size());
    QByteArray id;
    int depth = 0;
    for (char c : value) {
        if (c == '(') { ++depth; continue; }
        if (c == ')' && depth > 0) { --depth; continue; }
        if (depth > 0)
            continue;
        // Blanks are skipped while the id is still empty; e.g. " (note) mx.example.test; spf=pass"
        // yields "mx.example.test".
        if (c == ';' || ((c == ' ' || c == '\t' || c == '\r' || c == '\n') && !id.isEmpty()))
            break;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            id += c;
    }
    return !id.isEmpty() && id.toLower() == hostName.toLower();
}
