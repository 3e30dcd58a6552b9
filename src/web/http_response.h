// The response side of the web service: a status, a content type, a body and a few extra header
// fields, put into bytes as HTTP/1.1 sends them (RFC 9112, section 4).
//
// Thread use: plain values, any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

struct SHttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;   // further fields, sent as given

    static SHttpResponse Text(int status, const QByteArray& body);
    // A short plain-text response whose body is the status's reason phrase.
    static SHttpResponse Error(int status);

    // The status line, the fields (Content-Length always, Connection: close when the
    // connection ends after it) and, unless `headOnly`, the body.
    QByteArray Serialize(bool headOnly, bool keepAlive) const;
};

// "OK", "Not Found" and the others this server sends.
QByteArray ReasonPhrase(int status);
