// The web session of one connection on "HttpPort" or "HttpsPort": requests parsed by
// CHttpRequestParser under its limits, answered through one table of paths, kept alive between
// requests (HTTP/1.1) until the client closes, asks to close, goes quiet or sends something
// refused. Only GET and HEAD are served, and POST for autodiscover.
//
// A request must arrive whole within the request time (the "Timeout" setting, at most
// kMaxRequestSeconds): a client that sends slowly is cut off with 408 and holds its thread no
// longer than that. After a refused request the session reads and drops what the client still
// sends for a moment before closing, so that the refusal reaches the client instead of being
// lost to a reset.
//
// Thread use: created, used and destroyed on its session thread.
#pragma once

#include "net/accept_gate.h"
#include "net/session_connection.h"
#include "web/http_request.h"
#include "web/http_response.h"
#include "web/web_setup.h"

class QTimer;

class CHttpConnection : public CSessionConnection
{
    Q_OBJECT
public:
    static constexpr int kMaxRequestSeconds = 30;
    static constexpr int kLingerMs = 2000;

    CHttpConnection(CSessionThread* thread, const CSessionPackage& package, const SWebSetup& web);

    // The answer to one request, without a socket (tests, the fuzz target).
    SHttpResponse Respond(const SHttpRequest& request) const;
    // What a connection refused at accept is told before it is closed (the status line and
    // fields; the empty line follows).
    static SRefusalReplies Refusals();

protected:
    QByteArray Protocol() const override { return "HTTP"; }
    // The client speaks first.
    QByteArray Greeting() const override { return QByteArray(); }
    void ProcessCommand() override {}
    bool IsRawInput() const override { return true; }
    void ConsumeRaw(QByteArrayView bytes) override;

private:
    struct Route;
    static const Route kRoutes[];

    // Route handlers.
    SHttpResponse DoAutoconfig(const SHttpRequest& request) const;
    SHttpResponse DoAutodiscover(const SHttpRequest& request) const;
    SHttpResponse DoApple(const SHttpRequest& request) const;
    SHttpResponse DoMtaSts(const SHttpRequest& request) const;
    SHttpResponse DoAcmeChallenge(const SHttpRequest& request) const;

    // Sends the response and logs its status; false when the session ends after it.
    bool Send(const SHttpResponse& response, bool headOnly, bool keepAlive);
    // Refuses input the parser could not take (or that came too slowly) and closes.
    void Refuse(int status);
    void OnRequestTimeUp();
    void RestartRequestTimer();

    SWebSetup m_web;
    CHttpRequestParser m_parser;
    QTimer* m_requestTimer = nullptr;
    bool m_lingering = false;   // refused: what still arrives is dropped until the close
};
