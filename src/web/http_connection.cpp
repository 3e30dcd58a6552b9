/*
 * Serves one HTTP connection of the web service. Incoming bytes go to m_parser, and each complete
 * request is matched against kRoutes. The matching handler builds an SHttpResponse from the
 * client_setup functions or from the ACME challenge set, and Send writes it out. A single-shot
 * timer covers idle connections and unfinished requests. After an error, the same timer bounds a
 * linger period in which further input is ignored until the session ends.
 */
#include "web/http_connection.h"

#include "net/session_host.h"
#include "web/acme_challenges.h"
#include "web/client_setup.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace {
constexpr char kChallengePrefix[] = "/.well-known/acme-challenge/";

// A refusal sent at accept, before any request was read; the CR LF added after it is the
// empty line that ends the header.
QByteArray PlainRefusal(int status)
{
    // Each reply is a complete status line and header with no body, and it always closes the
    // connection.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status)
           + "\r\nContent-Length: 0\r\nConnection: close\r\n";
}

QString QueryValue(const QByteArray& query, const QString& name)
{
    // '+' is a blank in a form-encoded query; QUrlQuery leaves it as it is.
    QUrlQuery items(QString::fromLatin1(QByteArray(query).replace('+', "%20")));
    for (const auto& item : items.queryItems(QUrl::FullyDecoded)) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    }
    return QString();
}

// An address a document may be made for: one '@', a local part and a domain of the usual
// characters, and nothing that would need quoting in XML or in a log line.
bool IsPlainAddress(const QString& address)
{
    // The local part may be 1 to 64 characters and the domain 1 to 253. Letters, digits and the
    // listed punctuation are the only characters allowed.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9._%+=-]{1,64}@[A-Za-z0-9.-]{1,253}$"));
    return pattern.match(address).hasMatch();
}

// The address's domain is one this server serves.
bool IsOurDomain(const SWebSetup& web, const QString& address)
{
    // Everything after the first '@' is the domain. The address counts as ours when that domain is
    // a local domain or the host name itself.
    const QString domain = address.section(u'@', 1).toLower();
    return web.localDomains.contains(domain, Qt::CaseInsensitive)
           || domain.compare(web.hostName, Qt::CaseInsensitive) == 0;
}

bool IsGetOrHead(const QByteArray& method)
{
    return method == "GET" || method == "HEAD";
}
} // namespace

struct CHttpConnection::Route
{
    // Requests are compared in lower case, so every path in the table must be written in lower
    // case to match.
    const char* path;   // compared without regard to case
    bool prefix;        // the path starts with it (the rest is the handler's)
    bool post;          // POST instead of GET and HEAD
    SHttpResponse (CHttpConnection::*handler)(const SHttpRequest& request) const;
};

// The path table. Anything else is 404; a known path asked with another method is 405.
const CHttpConnection::Route CHttpConnection::kRoutes[] = {
    {"/mail/config-v1.1.xml", false, false, &CHttpConnection::DoAutoconfig},
    {"/.well-known/autoconfig/mail/config-v1.1.xml", false, false, &CHttpConnection::DoAutoconfig},
    {"/autodiscover/autodiscover.xml", false, true, &CHttpConnection::DoAutodiscover},
    {"/apple", false, false, &CHttpConnection::DoApple},
    {"/.well-known/mta-sts.txt", false, false, &CHttpConnection::DoMtaSts},
    {kChallengePrefix, true, false, &CHttpConnection::DoAcmeChallenge},
};

CHttpConnection::CHttpConnection(CSessionThread* thread, const CSessionPackage& package,
                                 const SWebSetup& web)
    : CSessionConnection(thread, package), m_web(web)
{
    // The timer starts at construction, so a client that never sends a byte is still closed.
    m_requestTimer = new QTimer(this);
    m_requestTimer->setSingleShot(true);
    connect(m_requestTimer, &QTimer::timeout, this, &CHttpConnection::OnRequestTimeUp);
    RestartRequestTimer();
}

SRefusalReplies CHttpConnection::Refusals()
{
    return {PlainRefusal(503), PlainRefusal(403), PlainRefusal(403)};
}

void CHttpConnection::RestartRequestTimer()
{
    // The server timeout is bounded to the range from 1 second to kMaxRequestSeconds. A timeout of
    // 0 therefore still gives 1 second.
    const int seconds = std::clamp(Host()->GetTimeout(), 1, kMaxRequestSeconds);
    m_requestTimer->start(seconds * 1000);
}

void CHttpConnection::OnRequestTimeUp()
{
    // Once lingering after an error, the timer only marks the end of that wait.
    if (IsEnding())
        return;
    if (m_lingering) {
        EndSession();
        return;
    }
    // A request begun and not finished in time is answered; an idle kept-alive connection is
    // simply closed (RFC 9112, section 9.5).
    if (m_parser.Buffered() > 0) {
        Refuse(408);
        return;
    }
    PostLog(QStringLiteral("Connection timed out"));
    EndSession();
}

void CHttpConnection::ConsumeRaw(QByteArrayView bytes)
{
    // After an error response, further input is dropped until the linger timer ends the session.
    if (m_lingering)
        return;
    m_parser.Feed(bytes.data(), bytes.size());
    // One feed may hold several pipelined requests, which are answered in order. The loop stops
    // when a response does not keep the connection open.
    while (!IsEnding() && !m_lingering) {
        SHttpRequest request;
        const CHttpRequestParser::EResult result = m_parser.Next(&request);
        if (result == CHttpRequestParser::EResult::NeedMore)
            return;
        if (result == CHttpRequestParser::EResult::Failed) {
            Refuse(m_parser.FailureStatus());
            return;
        }
        TouchActivity();
        PostLog(QString::fromLatin1(request.method + ' ' + request.target));
        const SHttpResponse response = Respond(request);
        // Error responses never keep the connection alive, even when the client asked for it.
        const bool keepAlive = request.keepAlive && response.status < 400;
        if (!Send(response, request.method == "HEAD", keepAlive))
            return;
        RestartRequestTimer();
    }
}

SHttpResponse CHttpConnection::Respond(const SHttpRequest& request) const
{
    const QByteArray path = request.path.toLower();
    for (const Route& route : kRoutes) {
        // Prefix routes match the start of the path, and exact routes need the whole path. The
        // first entry that matches decides, including for the 405 answer.
        const bool match = route.prefix ? path.startsWith(route.path) : path == route.path;
        if (!match)
            continue;
        const bool allowed = route.post ? request.method == "POST" : IsGetOrHead(request.method);
        if (!allowed) {
            SHttpResponse response = SHttpResponse::Error(405);
            response.headers.append({QByteArray("Allow"), QByteArray(route.post ? "POST" : "GET, HEAD")});
            return response;
        }
        return (this->*route.handler)(request);
    }
    return SHttpResponse::Error(404);
}

bool CHttpConnection::Send(const SHttpResponse& response, bool headOnly, bool keepAlive)
{
    // A HEAD response keeps its headers but drops its body, so 0 bytes are logged for it.
    const QByteArray bytes = response.Serialize(headOnly, keepAlive);
    if (!SendData(bytes.constData(), bytes.size()))
        return false;
    PostLog(QStringLiteral("%1 %2 (%3 bytes)")
                .arg(response.status)
                .arg(QString::fromLatin1(ReasonPhrase(response.status)))
                .arg(headOnly ? 0 : response.body.size()));
    if (keepAlive)
        return true;
    // After an error, the connection lingers for kLingerMs and ignores further input before it
    // closes. After a success without keep-alive, it closes at once. In both cases false stops the
    // request loop.
    if (response.status >= 400) {
        m_lingering = true;
        m_requestTimer->start(kLingerMs);
    } else {
        EndSession();
    }
    return false;
}

void CHttpConnection::Refuse(int status)
{
    PostLog(QStringLiteral("Request refused: %1 %2")
                .arg(status)
                .arg(QString::fromLatin1(ReasonPhrase(status))));
    Send(SHttpResponse::Error(status), false, false);
}

SHttpResponse CHttpConnection::DoAutoconfig(const SHttpRequest& request) const
{
    // An empty address is allowed and yields the placeholder document. A malformed address gives
    // 400, and one in a foreign domain gives 404.
    const QString address = QueryValue(request.query, QStringLiteral("emailaddress"));
    if (!address.isEmpty() && !IsPlainAddress(address))
        return SHttpResponse::Error(400);
    if (!address.isEmpty() && !IsOurDomain(m_web, address))
        return SHttpResponse::Error(404);
    const QString domain = DocumentDomain(m_web, address, QString::fromLatin1(request.Header("host")));
    SHttpResponse response;
    response.contentType = "application/xml; charset=utf-8";
    response.body = AutoconfigXml(m_web, domain, address);
    return response;
}

SHttpResponse CHttpConnection::DoAutodiscover(const SHttpRequest& request) const
{
    // A missing EMailAddress yields an empty string. That fails the pattern, so the answer is 400.
    const QString address = AutodiscoverAddress(request.body);
    if (!IsPlainAddress(address))
        return SHttpResponse::Error(400);
    if (!IsOurDomain(m_web, address))
        return SHttpResponse::Error(404);
    SHttpResponse response;
    response.contentType = "application/xml; charset=utf-8";
    response.body = AutodiscoverXml(m_web, address);
    return response;
}

SHttpResponse CHttpConnection::DoApple(const SHttpRequest& request) const
{
    // Unlike autoconfig, the profile needs an address, because it names a single account.
    const QString address = QueryValue(request.query, QStringLiteral("email"));
    if (!IsPlainAddress(address))
        return SHttpResponse::Error(400);
    if (!IsOurDomain(m_web, address))
        return SHttpResponse::Error(404);
    SHttpResponse response;
    response.contentType = "application/x-apple-aspen-config";
    response.body = AppleProfile(m_web, address);
    response.headers.append({QByteArray("Content-Disposition"),
                             "attachment; filename=\"" + address.toLatin1() + ".mobileconfig\""});
    return response;
}

SHttpResponse CHttpConnection::DoMtaSts(const SHttpRequest&) const
{
    // The request is not read, so every host and query gets the same policy.
    return SHttpResponse::Text(200, MtaStsPolicy(m_web));
}

SHttpResponse CHttpConnection::DoAcmeChallenge(const SHttpRequest& request) const
{
    // The token as sent: base64url, case-sensitive.
    const QByteArray token = request.path.mid(int(sizeof(kChallengePrefix)) - 1);
    const QByteArray answer = m_web.challenges && !token.isEmpty() ? m_web.challenges->Answer(token)
                                                                    : QByteArray();
    // An unknown token, an empty token, or the absence of a challenge set all give 404.
    if (answer.isEmpty())
        return SHttpResponse::Error(404);
    SHttpResponse response;
    response.contentType = "application/octet-stream";
    response.body = answer;
    return response;
}
