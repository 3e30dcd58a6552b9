/*
 * Obtains a certificate from an ACME authority on its own thread. It loads the account key, reads
 * the directory, registers the account, orders the configured names and answers each authorization
 * by HTTP-01 through the shared CAcmeChallenges. It then finalizes the order with a request for a
 * fresh key and fetches the chain. Every request blocks this thread in Send. Post keeps the shared
 * nonce in m_nonce and identifies the account by m_kid once it is known. The outcome ends in
 * m_result, with a text on every failure.
 */
#include "web/acme_order.h"

#include "web/acme_challenges.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>

namespace {
// Transfer timeout of each request: 30 seconds.
constexpr int kRequestTimeoutMs = 30000;
// Pause between polls of a pending object.
constexpr int kPollPauseMs = 1000;
// Number of attempts per POST while the server answers badNonce.
constexpr int kNonceRetries = 3;
// Content type that every signed POST carries.
const QByteArray kJose = "application/jose+json";

QByteArray Json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString StatusOf(const QJsonObject& object)
{
    return object.value(u"status").toString();
}
} // namespace

void CAcmeOrder::run()
{
    // The manager lives on this thread's stack for the whole order; m_network points to it only
    // while Run executes.
    QNetworkAccessManager network;
    m_network = &network;
    // A false Run that set no error was stopped by an interruption in its authorization loop.
    if (!Run() && m_result.error.isEmpty())
        m_result.error = QStringLiteral("stopped");
    m_network = nullptr;
}

bool CAcmeOrder::Fail(const QString& text)
{
    m_result.ok = false;
    m_result.error = text;
    return false;
}

bool CAcmeOrder::Pause(int milliseconds)
{
    // Sleeps in 100 ms steps so that an interruption is noticed within one step; 1000 ms makes up
    // to ten checks.
    for (int waited = 0; waited < milliseconds; waited += 100) {
        if (isInterruptionRequested())
            return false;
        QThread::msleep(100);
    }
    return !isInterruptionRequested();
}

QString CAcmeOrder::Problem(const SReply& reply)
{
    if (!reply.failure.isEmpty())
        return reply.failure;
    // A problem document (RFC 7807): its type's last word and its detail, with the addresses
    // of the subproblems an order lists.
    QString type = reply.json.value(u"type").toString();
    // Keeps the text after the last colon: "urn:ietf:params:acme:error:rejectedIdentifier" gives
    // "rejectedIdentifier".
    type = type.section(u':', -1);
    // The status only where the request itself was refused; an error inside an answer (a
    // challenge's) speaks for itself.
    QStringList parts;
    if (reply.status >= 300)
        parts.append(QStringLiteral("HTTP %1").arg(reply.status));
    if (!type.isEmpty())
        parts.append(type);
    QString text = parts.join(QStringLiteral(", "));
    const QString detail = reply.json.value(u"detail").toString();
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    else if (reply.json.isEmpty() && !reply.body.isEmpty())
        text += QStringLiteral(": ") + QString::fromUtf8(reply.body.left(200)).simplified();
    return text;
}

CAcmeOrder::SReply CAcmeOrder::Send(const QByteArray& method, const QUrl& url,
                                    const QByteArray& body, const QByteArray& accept)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Larkspan Mail Server"));
    if (!accept.isEmpty())
        request.setRawHeader("Accept", accept);
    if (method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, kJose);
    // Adds the file's CA certificates to the default set, for this request only.
    if (!m_setup.trustFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(m_setup.trustFile));
        request.setSslConfiguration(tls);
    }
    // Any method other than GET or HEAD is sent as a POST with the body.
    QNetworkReply* reply = method == "GET"    ? m_network->get(request)
                           : method == "HEAD" ? m_network->head(request)
                                              : m_network->post(request, body);
    // A local event loop blocks this thread until the reply finishes, and the transfer timeout
    // bounds that wait.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    SReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.json = QJsonDocument::fromJson(out.body).object();
    out.location = reply->rawHeader("Location");
    // The nonce of every reply is kept, so the next Post can use it without a HEAD.
    if (reply->hasRawHeader("Replay-Nonce"))
        m_nonce = reply->rawHeader("Replay-Nonce");
    // Status 0 means no HTTP answer arrived; failure then carries the network error text.
    if (out.status == 0)
        out.failure = QStringLiteral("no answer from %1: %2").arg(url.host(), reply->errorString());
    reply->deleteLater();
    return out;
}

CAcmeOrder::SReply CAcmeOrder::Post(const QUrl& url, const QByteArray& payload,
                                    const QByteArray& accept)
{
    SReply reply;
    for (int attempt = 0; attempt < kNonceRetries; ++attempt) {
        if (m_nonce.isEmpty()) {
            // Without a stored nonce, a HEAD to newNonce fetches one; if none comes, that reply is
            // returned as the failure.
            reply = Send("HEAD", m_newNonce, QByteArray());
            if (m_nonce.isEmpty())
                return reply;
        }
        QByteArray header = "{\"alg\":\"ES256\",";
        // Before the account exists m_kid is empty and the full JWK identifies the key; after that
        // the account URL does.
        header += m_kid.isEmpty() ? "\"jwk\":" + m_account.Jwk() : "\"kid\":\"" + m_kid + "\"";
        header += ",\"nonce\":\"" + m_nonce + "\",\"url\":\"" + url.toEncoded() + "\"}";
        // A nonce serves one request only; the reply's Replay-Nonce replaces it.
        m_nonce.clear();
        reply = Send("POST", url, m_account.Sign(header, payload), accept);
        // A nonce the server no longer takes is answered with a fresh one (RFC 8555, 6.5).
        if (reply.status != 400
            || reply.json.value(u"type").toString() != u"urn:ietf:params:acme:error:badNonce")
            return reply;
    }
    // After three badNonce answers, the last one is returned to the caller.
    return reply;
}

CAcmeOrder::SReply CAcmeOrder::Poll(const QUrl& url)
{
    // Example: with pollSeconds set to 5, requests go out at waited values 0 through 5000, so at
    // most six requests, one second apart.
    for (int waited = 0;; waited += kPollPauseMs) {
        SReply reply = Post(url, QByteArray());
        const QString status = StatusOf(reply.json);
        if (reply.status != 200 || (status != u"pending" && status != u"processing")
            || waited >= m_setup.pollSeconds * 1000 || !Pause(kPollPauseMs))
            return reply;
    }
}

bool CAcmeOrder::AnswerAuthorization(const QUrl& url)
{
    // The empty payload makes this a POST-as-GET of the authorization.
    SReply authorization = Post(url, QByteArray());
    if (authorization.status != 200)
        return Fail(QStringLiteral("the authorization could not be read: ") + Problem(authorization));
    const QString name = authorization.json.value(u"identifier").toObject().value(u"value").toString();
    // An authorization that is already valid needs no challenge.
    if (StatusOf(authorization.json) == u"valid")
        return true;
    QJsonObject challenge;
    // If several http-01 entries appear, the last one is used.
    for (const QJsonValue& item : authorization.json.value(u"challenges").toArray()) {
        if (item.toObject().value(u"type").toString() == u"http-01")
            challenge = item.toObject();
    }
    if (challenge.isEmpty())
        return Fail(QStringLiteral("the authority offers no HTTP-01 challenge for %1").arg(name));
    const QByteArray token = challenge.value(u"token").toString().toLatin1();
    // The key authorization is the token, a dot and the thumbprint. It is added before the
    // challenge starts, so that the web side can answer the authority's fetch.
    m_setup.challenges->Add(token, token + '.' + m_account.Thumbprint());
    m_log(kLogTrace, QStringLiteral("<ACME> Answering the HTTP-01 challenge for %1.").arg(name));
    const SReply started = Post(QUrl(challenge.value(u"url").toString()), "{}");
    // Progress is polled on the authorization URL, not on the challenge URL.
    SReply result = started.status == 200 ? Poll(url) : started;
    // The token is withdrawn whatever the outcome, before any of the returns below.
    m_setup.challenges->Remove(token);
    if (started.status != 200)
        return Fail(QStringLiteral("the challenge for %1 was not taken: %2").arg(name, Problem(started)));
    if (StatusOf(result.json) == u"valid")
        return true;
    // The challenge's own error says what the authority saw (the address it tried, the answer
    // it got).
    for (const QJsonValue& item : result.json.value(u"challenges").toArray()) {
        const QJsonObject error = item.toObject().value(u"error").toObject();
        if (!error.isEmpty()) {
            SReply problem;
            problem.json = error;
            return Fail(QStringLiteral("the challenge for %1 failed: %2").arg(name, Problem(problem)));
        }
    }
    return Fail(QStringLiteral("the authorization for %1 is %2: %3")
                    .arg(name, StatusOf(result.json).isEmpty() ? QStringLiteral("unknown")
                                                               : StatusOf(result.json),
                         Problem(result)));
}

bool CAcmeOrder::Run()
{
    QString error;
    m_account = CAcmeKey::LoadOrCreate(m_setup.accountKeyPath, &error);
    if (!m_account.IsValid())
        return Fail(QStringLiteral("the account key: ") + error);

    const SReply directory = Send("GET", m_setup.directory, QByteArray());
    if (directory.status != 200 || directory.json.isEmpty())
        return Fail(QStringLiteral("the directory %1: %2").arg(m_setup.directory.toString(), Problem(directory)));
    // Post fetches nonces from this URL, so it must be set before the first Post.
    m_newNonce = QUrl(directory.json.value(u"newNonce").toString());

    QJsonObject account{{"termsOfServiceAgreed", true}};
    if (!m_setup.email.isEmpty())
        account.insert(u"contact", QJsonArray{QStringLiteral("mailto:") + m_setup.email});
    const SReply created = Post(QUrl(directory.json.value(u"newAccount").toString()), Json(account));
    // 201 means a new account and 200 one that already exists for this key. Location is the
    // account URL, which serves as kid from here on.
    if ((created.status != 200 && created.status != 201) || created.location.isEmpty())
        return Fail(QStringLiteral("the account: ") + Problem(created));
    m_kid = created.location;

    // A name that leads elsewhere would fail its challenge and with it the whole order.
    if (!m_setup.optionalNames.isEmpty()) {
        // An optional name is added only when every address it resolves to is among the first
        // name's addresses; a name that resolves to nothing is left out.
        const QList<QHostAddress> ours = QHostInfo::fromName(m_setup.names.first()).addresses();
        for (const QString& name : m_setup.optionalNames) {
            const QList<QHostAddress> theirs = QHostInfo::fromName(name).addresses();
            const bool same = !theirs.isEmpty() && std::all_of(theirs.begin(), theirs.end(),
                                  [&ours](const QHostAddress& a) { return ours.contains(a); });
            if (same)
                m_setup.names.append(name);
        }
    }
    QJsonArray identifiers;
    for (const QString& name : m_setup.names)
        identifiers.append(QJsonObject{{"type", "dns"}, {"value", name}});
    SReply order = Post(QUrl(directory.json.value(u"newOrder").toString()),
                        Json(QJsonObject{{"identifiers", identifiers}}));
    // Only 201 Created counts as a new order.
    if (order.status != 201 || order.location.isEmpty())
        return Fail(QStringLiteral("the order: ") + Problem(order));
    const QUrl orderUrl(QString::fromLatin1(order.location));
    m_log(kLogTrace, QStringLiteral("<ACME> Ordered a certificate for %1.").arg(m_setup.names.join(u", ")));

    // Authorizations are answered one at a time. An interruption returns with no error text, which
    // run then turns into "stopped".
    for (const QJsonValue& authorization : order.json.value(u"authorizations").toArray()) {
        if (isInterruptionRequested() || !AnswerAuthorization(QUrl(authorization.toString())))
            return false;
    }

    // The certificate gets a fresh key, separate from the account key, and its PEM goes into the
    // result.
    CAcmeKey certificateKey = CAcmeKey::Generate();
    const QByteArray request = certificateKey.CertificateRequest(m_setup.names);
    if (request.isEmpty())
        return Fail(QStringLiteral("the certificate request could not be made"));
    order = Post(QUrl(order.json.value(u"finalize").toString()),
                 Json(QJsonObject{{"csr", QString::fromLatin1(Base64Url(request))}}));
    if (order.status != 200)
        return Fail(QStringLiteral("the finalization: ") + Problem(order));
    // The finalize reply may still show the order as processing; the order URL is then polled
    // until it turns valid or the poll ends.
    if (StatusOf(order.json) != u"valid")
        order = Poll(orderUrl);
    if (StatusOf(order.json) != u"valid")
        return Fail(QStringLiteral("the order is %1: %2").arg(StatusOf(order.json), Problem(order)));

    // Fetched by POST-as-GET, asking for the PEM chain format.
    const SReply chain = Post(QUrl(order.json.value(u"certificate").toString()), QByteArray(),
                              "application/pem-certificate-chain");
    if (chain.status != 200 || !chain.body.startsWith("-----BEGIN CERTIFICATE-----"))
        return Fail(QStringLiteral("the certificate could not be fetched: ") + Problem(chain));
    m_result.ok = true;
    m_result.chainPem = chain.body;
    m_result.keyPem = certificateKey.PrivatePem();
    return true;
}
