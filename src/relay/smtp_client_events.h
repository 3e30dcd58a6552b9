// What the SMTP client reports while it carries a message to a remote host: every reply line,
// command and failure as a log line, and the opening and closing of its connection.
//
// Thread use: called on the thread that runs CSmtpClientSocket::Deliver (the relay thread),
// synchronously, from inside Deliver.
#pragma once

#include <QString>

class CSmtpClientEvents
{
public:
    virtual ~CSmtpClientEvents() = default;

    // One log line, without any prefix (the relay adds its own).
    virtual void OnLog(const QString& text) { (void)text; }
    // A failure the administrator must see (a smart host that refuses the login or whose TLS
    // cannot be trusted); by default an ordinary log line.
    virtual void OnError(const QString& text) { OnLog(text); }
    // The TCP connection to the host is established.
    virtual void OnConnected() {}
    // The connection has been closed, by the client after the host's answer to QUIT or by
    // the host. Not called when the client object is destroyed with the connection open.
    virtual void OnDisconnected() {}
};
