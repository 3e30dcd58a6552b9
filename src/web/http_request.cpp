#include "web/http_request.h"

#include <algorithm>

namespace {
// tchar of RFC 9110, section 5.6.2.
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool IsToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!IsTokenChar(c))
            return false;
    }
    return true;
}

// A field value or a target may hold visible characters, blanks and tabs (obs-text too); no
// control character, which is how header injection and request smuggling start.
bool IsCleanText(const QByteArray& text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

// The end of the line that starts at `from` (the index of its LF), or -1.
qsizetype LineEnd(const QByteArray& buffer, qsizetype from)
{
    return buffer.indexOf('\n', from);
}

// The line from `from` to `end` (its LF) without a CR right before the LF.
QByteArray LineAt(const QByteArray& buffer, qsizetype from, qsizetype end)
{
    qsizetype stop = end;
    if (stop > from && buffer[stop - 1] == '\r')
        --stop;
    return buffer.mid(from, stop - from);
}
} // namespace

QByteArray SHttpRequest::Header(const QByteArray& name) const
{
    for (const auto& field : headers) {
        if (field.first == name)
            return field.second;
    }
    return QByteArray();
}

void CHttpRequestParser::Feed(const char* data, qsizetype size)
{
    if (m_failure == 0)
        m_buffer.append(data, size);
}

CHttpRequestParser::EResult CHttpRequestParser::Fail(int status)
{
    m_failure = status;
    m_buffer.clear();
    return EResult::Failed;
}

CHttpRequestParser::EResult CHttpRequestParser::Next(SHttpRequest* request)
{
    if (m_failure != 0)
        return EResult::Failed;
    // Empty lines before a request are skipped (RFC 9112, section 2.2).
    qsizetype start = 0;
    while (start < m_buffer.size() && (m_buffer[start] == '\r' || m_buffer[start] == '\n'))
        ++start;
    if (start > 0)
        m_buffer.remove(0, start);

    const qsizetype lineEnd = LineEnd(m_buffer, 0);
    if (lineEnd < 0)
        return m_buffer.size() > kMaxRequestLine ? Fail(414) : EResult::NeedMore;
    if (lineEnd > kMaxRequestLine)
        return Fail(414);

    // The header section: lines up to the first empty one, counted as they stand so far.
    QList<QByteArray> lines;
    qsizetype position = lineEnd + 1;
    qsizetype headerEnd = -1;
    while (true) {
        const qsizetype end = LineEnd(m_buffer, position);
        const qsizetype partial = (end < 0 ? m_buffer.size() : end) - (lineEnd + 1);
        if (partial > kMaxHeaderBytes)
            return Fail(431);
        if (end < 0)
            return EResult::NeedMore;
        const QByteArray line = LineAt(m_buffer, position, end);
        position = end + 1;
        if (line.isEmpty()) {
            headerEnd = position;
            break;
        }
        if (lines.size() >= kMaxHeaderCount)
            return Fail(431);
        lines.append(line);
    }

    SHttpRequest parsed;
    if (!ParseRequestLine(LineAt(m_buffer, 0, lineEnd), &parsed))
        return Fail(m_failure ? m_failure : 400);
    qint64 bodyLength = 0;
    if (const int status = ParseHeaders(lines, &parsed, &bodyLength); status != 0)
        return Fail(status);
    if (m_buffer.size() - headerEnd < bodyLength)
        return EResult::NeedMore;
    parsed.body = m_buffer.mid(headerEnd, bodyLength);
    m_buffer.remove(0, headerEnd + bodyLength);
    *request = std::move(parsed);
    return EResult::Complete;
}

bool CHttpRequestParser::ParseRequestLine(const QByteArray& line, SHttpRequest* request)
{
    // method SP request-target SP HTTP-version, single spaces (RFC 9112, section 3).
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !IsToken(parts[0]) || parts[1].isEmpty() || !IsCleanText(parts[1]))
        return false;
    const QByteArray& version = parts[2];
    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.'
        || version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
        return false;
    if (version[5] != '1') {
        m_failure = 505;
        return false;
    }
    // Only the origin form: this server is nobody's proxy.
    if (!parts[1].startsWith('/') || parts[1].contains(' ') || parts[1].contains('\t'))
        return false;
    request->method = parts[0];
    request->target = parts[1];
    const qsizetype mark = parts[1].indexOf('?');
    request->path = mark < 0 ? parts[1] : parts[1].left(mark);
    request->query = mark < 0 ? QByteArray() : parts[1].mid(mark + 1);
    request->minorVersion = version[7] - '0';
    return true;
}

int CHttpRequestParser::ParseHeaders(const QList<QByteArray>& lines, SHttpRequest* request,
                                     qint64* bodyLength)
{
    int hosts = 0;
    bool haveLength = false;
    for (const QByteArray& line : lines) {
        // A folded line (obs-fold) is refused rather than joined (RFC 9112, section 5.2).
        if (line[0] == ' ' || line[0] == '\t')
            return 400;
        const qsizetype colon = line.indexOf(':');
        // No blank between the name and the colon (RFC 9112, section 5.1).
        if (colon <= 0 || !IsToken(line.left(colon)))
            return 400;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!IsCleanText(value))
            return 400;
        if (name == "host")
            ++hosts;
        if (name == "transfer-encoding")
            return 501;   // no chunked bodies: nothing served here needs one
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || !ok || (haveLength && length != *bodyLength))
                return 400;
            haveLength = true;
            *bodyLength = length;
        }
        request->headers.append({name, value});
    }
    // HTTP/1.1 requires exactly one Host (RFC 9112, section 3.2).
    if (hosts > 1 || (request->minorVersion >= 1 && hosts == 0))
        return 400;
    if (*bodyLength > kMaxBody)
        return 413;
    const QByteArray connection = request->Header("connection").toLower();
    request->keepAlive = request->minorVersion >= 1 ? !connection.contains("close")
                                                    : connection.contains("keep-alive");
    return 0;
}
