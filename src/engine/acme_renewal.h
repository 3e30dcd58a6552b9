// Keeps the server's certificate from an ACME authority ("AcmeDirectory") fresh: at each start
// it decides whether certificates may be requested at all, then orders one when there is none
// or a third of its lifetime is left, installs it for every TLS service without a restart
// (sessions accepted afterwards get it, open ones keep theirs), and after a failure tries again
// later, five minutes at first and twice as long after each further failure, up to a day. The
// certificate in use stays until a new one is in hand. A certificate the administrator named
// in "TlsCertificate" always wins: nothing is requested then.
//
// Thread use: main thread. The order runs on its own thread (CAcmeOrder); its lines reach the
// log through the engine's event queue.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class CAcmeChallenges;
class CAcmeOrder;
class CServerEngine;

// True for a name a public authority can check: at least two labels of letters, digits and
// hyphens, not an address, and not under a name reserved for tests or private networks
// (RFC 2606, RFC 6761, RFC 6762: .test, .example, .invalid, .localhost, .local, and the usual
// private ones).
bool IsPublicDnsName(const QString& name);
// True when the directory is on this machine (a test authority): then any host name may be
// asked for.
bool IsLoopbackDirectory(const QUrl& directory);

class CAcmeRenewal : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFirstRetryMinutes = 5;
    static constexpr int kLongestRetryMinutes = 24 * 60;

    CAcmeRenewal(CServerEngine& engine, std::shared_ptr<CAcmeChallenges> challenges);
    ~CAcmeRenewal() override;

    // Reads the ACME settings and plans the first look (at once); says at start why nothing
    // will be requested when that is so.
    void Start();
    // Ends a running order (waiting for its thread) and forgets the plan.
    void Stop();
    // Orders a new certificate now, whatever the one in use; false (with the reason logged)
    // when ACME is off or not allowed, or an order runs already.
    bool RenewNow();
    bool IsActive() const { return m_active; }
    // The ACME certificate is the one in use (no "TlsCertificate" wins over it).
    bool IsInUse() const;

private:
    void Check();
    void StartOrder();
    void OnOrderFinished();
    void PlanRetry();
    // Writes the key and the chain beside the settings and has the engine load them.
    bool Install(const QByteArray& chainPem, const QByteArray& keyPem, QString* error);

    CServerEngine& m_engine;
    std::shared_ptr<CAcmeChallenges> m_challenges;
    std::unique_ptr<CAcmeOrder> m_order;
    QTimer m_timer;
    bool m_active = false;
    int m_failures = 0;
};
