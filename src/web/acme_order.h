// One run of the ACME protocol (RFC 8555) for a certificate: the directory, a nonce, the
// account (made, or found again by its key), a new order for the names, the HTTP-01 challenge
// of each authorization answered through CAcmeChallenges (the web service serves them on
// "HttpPort"), the order finalized with a request for a fresh ECDSA P-256 key, and the
// certificate chain fetched. The steps run one after the other on the object's own thread,
// each request with a time limit, so the run reads as the protocol does.
//
// Thread use: the engine fills the setup, starts the thread and reads Result() once the thread
// has finished; nothing else is shared except the challenge set, which locks itself.
#pragma once

#include "base/server_events.h"
#include "web/acme_key.h"

#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <memory>

class CAcmeChallenges;
class QNetworkAccessManager;

struct SAcmeOrderSetup
{
    QUrl directory;               // "AcmeDirectory"
    QString email;                // "AcmeEmail"; empty: an account without contact
    QString trustFile;            // "AcmeTrustFile": further CA certificates for the directory
    QString accountKeyPath;       // made (0600) at the first run
    QStringList names;            // the certificate's names, the first as its common name
    // Further names, asked for only when they lead to the same addresses as the first.
    QStringList optionalNames;
    std::shared_ptr<CAcmeChallenges> challenges;
    int pollSeconds = 60;         // how long an authorization or the order may stay pending
};

struct SAcmeOrderResult
{
    bool ok = false;
    QString error;                // one line: what failed and what the authority answered
    QByteArray chainPem;          // the certificate and its chain
    QByteArray keyPem;            // the certificate's new private key
};

class CAcmeOrder : public QThread
{
    Q_OBJECT
public:
    CAcmeOrder(const SAcmeOrderSetup& setup, LogSink log) : m_setup(setup), m_log(std::move(log)) {}

    // Valid once the thread has finished.
    const SAcmeOrderResult& Result() const { return m_result; }

protected:
    void run() override;

private:
    struct SReply
    {
        int status = 0;
        QByteArray body;
        QJsonObject json;
        QByteArray location;
        QString failure;          // no answer at all (network, TLS, time-out)
    };

    bool Run();
    SReply Send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                const QByteArray& accept = QByteArray());
    // A signed POST (with the account's "kid", or its "jwk" before there is one); an empty
    // payload is a POST-as-GET. A stale nonce is replaced and the request sent again.
    SReply Post(const QUrl& url, const QByteArray& payload, const QByteArray& accept = QByteArray());
    // Asks `url` until its "status" leaves pending and processing, or the time is up.
    SReply Poll(const QUrl& url);
    // The authority's answer to a failed request, for the error line.
    static QString Problem(const SReply& reply);
    bool Fail(const QString& text);
    // Sleeps in short slices; false when the thread is asked to stop.
    bool Pause(int milliseconds);
    bool AnswerAuthorization(const QUrl& url);

    SAcmeOrderSetup m_setup;
    LogSink m_log;
    SAcmeOrderResult m_result;
    QNetworkAccessManager* m_network = nullptr;   // lives on the run's stack
    CAcmeKey m_account;
    QByteArray m_kid;
    QByteArray m_nonce;
    QUrl m_newNonce;
};
