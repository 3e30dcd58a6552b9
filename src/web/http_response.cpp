/*
 * Turns a response value into the bytes of an HTTP/1.1 answer. Text and Error build plain-text
 * responses. Serialize writes the status line with the phrase from ReasonPhrase, then Content-Type
 * when set, Content-Length from the body, Cache-Control: no-store, the extra fields, Connection:
 * close when the connection ends, the empty line, and the body unless only the head is wanted.
 */
#include "web/http_response.h"

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // A status missing from the table still gets a phrase, so the status line always has three
    // parts.
    default: return "Unknown";
    }
}

SHttpResponse SHttpResponse::Text(int status, const QByteArray& body)
{
    SHttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = body;
    return response;
}

SHttpResponse SHttpResponse::Error(int status)
{
    // Error(404) gives status 404 with the body "Not Found" plus CR LF, 11 bytes in all.
    return Text(status, ReasonPhrase(status) + "\r\n");
}

QByteArray SHttpResponse::Serialize(bool headOnly, bool keepAlive) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    // Content-Length counts the body even when headOnly leaves the body out, so a HEAD answer
    // states the size a GET would receive.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Nothing here is meant for a shared cache, and a policy or profile read twice must be the
    // one in force.
    out += "Cache-Control: no-store\r\n";
    for (const auto& field : headers)
        out += field.first + ": " + field.second + "\r\n";
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly)
        out += body;
    return out;
}
