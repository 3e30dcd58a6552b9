// The request side of HTTP/1.1 (RFC 9112) as the web service accepts it: an incremental parser
// over the bytes a client sends, with strict limits on the request line, the header section and
// the body, so that nothing a client sends makes the server hold more than a few kilobytes.
// Pipelined requests stay in the buffer for the next call.
//
// Thread use: one parser per connection, on its session thread. Pure code, no I/O.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

struct SHttpRequest
{
    QByteArray method;    // as sent (methods are case-sensitive)
    QByteArray target;    // origin form: the path and the query, as sent
    QByteArray path;      // the target up to '?'
    QByteArray query;     // after '?', without it
    int minorVersion = 1; // HTTP/1.minorVersion
    QList<QPair<QByteArray, QByteArray>> headers;   // names lower-cased, values trimmed
    QByteArray body;
    bool keepAlive = true;

    // The value of the first header of that (lower-case) name, or a null array.
    QByteArray Header(const QByteArray& name) const;
};

class CHttpRequestParser
{
public:
    static constexpr int kMaxRequestLine = 2048;
    static constexpr int kMaxHeaderBytes = 8192;   // the header fields, without the request line
    static constexpr int kMaxHeaderCount = 40;
    static constexpr int kMaxBody = 16384;

    enum class EResult {
        NeedMore,   // no complete request yet
        Complete,   // a request was taken out of the buffer
        Failed,     // the input is refused; FailureStatus() tells how to answer
    };

    // Appends received bytes.
    void Feed(const char* data, qsizetype size);
    // Takes the next complete request out of the buffer. After Failed the parser stays failed.
    EResult Next(SHttpRequest* request);
    // The status code that answers the refused input (400, 413, 414, 431, 501, 505).
    int FailureStatus() const { return m_failure; }
    // Bytes received and not yet taken by a complete request.
    qsizetype Buffered() const { return m_buffer.size(); }

private:
    EResult Fail(int status);
    bool ParseRequestLine(const QByteArray& line, SHttpRequest* request);
    int ParseHeaders(const QList<QByteArray>& lines, SHttpRequest* request, qint64* bodyLength);

    QByteArray m_buffer;
    int m_failure = 0;
};
