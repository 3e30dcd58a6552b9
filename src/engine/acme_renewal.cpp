/*
 * Keeps the server's ACME certificate renewed. Start checks the settings: an ACME directory is
 * set, no fixed TlsCertificate is named, the host name is public unless the directory is on
 * loopback, and the HTTP port is on. It then arms a single-shot timer that runs Check, which
 * starts an order when the stored certificate has a third of its lifetime left, or otherwise sets
 * the timer again for at most twelve hours. StartOrder runs a CAcmeOrder thread whose finished
 * signal comes back, queued, to OnOrderFinished; that installs the new key and chain and reloads
 * TLS, or plans a retry with growing delays. At most one order exists at a time, and Stop waits
 * for it to end.
 */
#include "engine/acme_renewal.h"

#include "base/server_events.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "accounts/durable_file.h"
#include "engine/server_engine.h"
#include "net/tls_certificate.h"
#include "web/acme_challenges.h"
#include "web/acme_order.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslCertificate>

namespace {
// How long after now the certificate in `path` is due for renewal: when a third of its
// lifetime is left. Negative when due (or missing).
qint64 MillisecondsUntilDue(const QString& path)
{
    // A file that is missing or cannot be read gives an empty list, so the certificate counts as
    // due now; only the first certificate's dates are used.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(path);
    if (chain.isEmpty())
        return -1;
    const QDateTime from = chain.first().effectiveDate();
    const QDateTime until = chain.first().expiryDate();
    const qint64 lifetime = from.msecsTo(until);
    // For example, a 90-day certificate is due 30 days before it expires, which is 60 days after
    // it became valid.
    const QDateTime due = until.addMSecs(-lifetime / 3);
    return QDateTime::currentDateTimeUtc().msecsTo(due);
}
} // namespace

bool IsPublicDnsName(const QString& name)
{
    // A label is 1 to 63 lowercase letters, digits or hyphens, and does not start or end with a
    // hyphen.
    static const QRegularExpression label(QStringLiteral("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$"));
    static const QStringList reserved{
        QStringLiteral("test"), QStringLiteral("example"), QStringLiteral("invalid"),
        QStringLiteral("localhost"), QStringLiteral("local"), QStringLiteral("localdomain"),
        QStringLiteral("lan"), QStringLiteral("home"), QStringLiteral("internal"),
        QStringLiteral("corp"), QStringLiteral("intranet"), QStringLiteral("private"),
        QStringLiteral("arpa")};
    const QString lower = name.toLower();
    // IP address literals and names longer than 253 characters are refused.
    if (!QHostAddress(lower).isNull() || lower.size() > 253)
        return false;
    const QStringList labels = lower.split(u'.');
    // A single-label name is refused, and so is an empty name, which splits into one empty label.
    if (labels.size() < 2)
        return false;
    for (const QString& part : labels) {
        // A trailing dot leaves an empty last label, which fails this pattern.
        if (!label.match(part).hasMatch())
            return false;
    }
    // The top-level label is never all digits.
    bool digits = true;
    for (QChar c : labels.last())
        digits = digits && c.isDigit();
    // Only the top-level label is compared with the reserved list; for example, "mail.example" and
    // "host.123" are refused, while "mail.example.org" is accepted.
    return !digits && !reserved.contains(labels.last());
}

bool IsLoopbackDirectory(const QUrl& directory)
{
    const QString host = directory.host().toLower();
    // Only "localhost" or a loopback IP literal counts; no name lookup is done.
    return host == u"localhost" || QHostAddress(host).isLoopback();
}

CAcmeRenewal::CAcmeRenewal(CServerEngine& engine, std::shared_ptr<CAcmeChallenges> challenges)
    : m_engine(engine), m_challenges(std::move(challenges))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CAcmeRenewal::Check);
}

CAcmeRenewal::~CAcmeRenewal()
{
    // Stop waits for a running order, so its thread does not outlive this object.
    Stop();
}

void CAcmeRenewal::Start()
{
    // Starting again first drops any running order and pending timer.
    Stop();
    const CSettingsStore& store = m_engine.Store();
    const QString directory = store.GetProfileString(Keys::kSettings, Keys::kAcmeDirectory, QString());
    if (directory.isEmpty())
        return;
    const QString host = m_engine.Config().HostName();
    // A named certificate takes precedence, and this is checked before the host name is.
    if (!m_engine.Config().TlsCertificate().isEmpty()) {
        m_engine.LogMessage(kLogTrace, QStringLiteral("<ACME> \"TlsCertificate\" names a certificate, "
                                                      "which wins: none is requested from %1.").arg(directory));
        return;
    }
    if (!IsPublicDnsName(host) && !IsLoopbackDirectory(QUrl(directory))) {
        m_engine.LogMessage(kLogError, QStringLiteral("<ACME> %1 is not a public DNS name: no "
                                                      "certificate is requested until \"HostName\" "
                                                      "is one.").arg(host));
        return;
    }
    if (m_engine.Config().httpPort == 0) {
        m_engine.LogMessage(kLogError, QStringLiteral("<ACME> \"HttpPort\" is off: the authority's "
                                                      "HTTP-01 challenge cannot be answered, so no "
                                                      "certificate is requested."));
        return;
    }
    m_active = true;
    m_failures = 0;
    // A zero timeout runs Check from the event loop, after Start has returned.
    m_timer.start(0);
}

void CAcmeRenewal::Stop()
{
    m_timer.stop();
    m_active = false;
    if (m_order) {
        // Disconnecting first keeps this order's finished signal from reaching OnOrderFinished
        // while the order is torn down here.
        disconnect(m_order.get(), nullptr, this, nullptr);
        m_order->requestInterruption();
        // requestInterruption only asks the order to stop; wait blocks until its run has returned.
        m_order->wait();
        m_order.reset();
    }
}

bool CAcmeRenewal::IsInUse() const
{
    // This does not depend on m_active: there must be no named certificate, a directory must be
    // set, and the ACME certificate file must exist.
    return m_engine.Config().TlsCertificate().isEmpty()
           && !m_engine.Store().GetProfileString(Keys::kSettings, Keys::kAcmeDirectory, QString()).isEmpty()
           && QFile::exists(AcmeCertificatePath(m_engine.Store().FilePath()));
}

bool CAcmeRenewal::RenewNow()
{
    if (!m_active) {
        m_engine.LogMessage(kLogError, QStringLiteral("<ACME> No certificate can be requested: "
                                                      "\"AcmeDirectory\" is off or not usable (see "
                                                      "the start's lines)."));
        return false;
    }
    if (m_order) {
        m_engine.LogMessage(kLogTrace, QStringLiteral("<ACME> An order runs already."));
        return false;
    }
    // OnOrderFinished sets the timer again through Check or PlanRetry.
    m_timer.stop();
    StartOrder();
    return true;
}

void CAcmeRenewal::Check()
{
    // An order already running means a timeout is ignored.
    if (!m_active || m_order)
        return;
    const qint64 untilDue = MillisecondsUntilDue(AcmeCertificatePath(m_engine.Store().FilePath()));
    // A missing certificate is due at once, so the first Check after Start places an order.
    if (untilDue <= 0) {
        StartOrder();
        return;
    }
    // Looked at again at least twice a day, so that a clock change does not make it late.
    m_timer.start(int(qMin<qint64>(untilDue, 12LL * 3600 * 1000)));
}

void CAcmeRenewal::StartOrder()
{
    const CSettingsStore& store = m_engine.Store();
    SAcmeOrderSetup setup;
    setup.directory = QUrl(store.GetProfileString(Keys::kSettings, Keys::kAcmeDirectory, QString()));
    setup.email = store.GetProfileString(Keys::kSettings, Keys::kAcmeEmail, QString());
    setup.trustFile = store.GetProfileString(Keys::kSettings, Keys::kAcmeTrustFile, QString());
    setup.accountKeyPath = AcmeAccountKeyPath(store.FilePath());
    setup.names = QStringList{m_engine.Config().HostName().toLower()};
    // The names mail clients and other servers look for, where they lead here too.
    if (m_engine.Config().httpsPort != 0) {
        for (const QString& domain : m_engine.Config().LocalDomains()) {
            setup.optionalNames.append(QStringLiteral("autoconfig.") + domain.toLower());
            setup.optionalNames.append(QStringLiteral("mta-sts.") + domain.toLower());
        }
    }
    setup.challenges = m_challenges;
    // The callers, Check and RenewNow, have already made sure that no order is running.
    m_order = std::make_unique<CAcmeOrder>(setup, m_engine.RelayLogSink());
    // A queued connection makes OnOrderFinished run on this object's thread, not on the order's
    // thread.
    connect(m_order.get(), &QThread::finished, this, &CAcmeRenewal::OnOrderFinished,
            Qt::QueuedConnection);
    m_engine.LogMessage(kLogTrace, QStringLiteral("<ACME> Requesting a certificate for %1 from %2.")
                                       .arg(setup.names.first(), setup.directory.toString()));
    m_order->start();
}

void CAcmeRenewal::OnOrderFinished()
{
    if (!m_order)
        return;
    // The finished signal comes just before the thread ends; waiting makes sure run has returned
    // before the result is read and the object is destroyed.
    m_order->wait();
    const SAcmeOrderResult result = m_order->Result();
    // m_order is null from here on, so Check can start the next order.
    m_order.reset();
    // What the order's thread reported belongs before its outcome.
    QString error = result.error;
    if (result.ok && Install(result.chainPem, result.keyPem, &error)) {
        m_failures = 0;
        // Check sets the next timer from the new certificate's dates.
        Check();
        return;
    }
    m_engine.LogMessage(kLogError, QStringLiteral("<ACME> No new certificate: %1").arg(error));
    PlanRetry();
}

void CAcmeRenewal::PlanRetry()
{
    // The delay doubles with each failure: kFirstRetryMinutes, then twice that, then four times;
    // the shift stops at 9 doublings, and kLongestRetryMinutes caps the result.
    const int minutes = qMin(kFirstRetryMinutes << qMin(m_failures, 9), kLongestRetryMinutes);
    ++m_failures;
    m_engine.LogMessage(kLogTrace, QStringLiteral("<ACME> The next try is in %1 minutes; the "
                                                  "certificate in use stays.").arg(minutes));
    m_timer.start(minutes * 60 * 1000);
}

bool CAcmeRenewal::Install(const QByteArray& chainPem, const QByteArray& keyPem, QString* error)
{
    const QString settings = m_engine.Store().FilePath();
    const QString certificate = AcmeCertificatePath(settings);
    const QString key = AcmeKeyPath(settings);
    // The previous pair stays whole until the new one is written: the key goes first under a
    // new name, and both are renamed in place only when both are on the disk.
    const QString newKey = key + QStringLiteral(".next");
    const QString newCertificate = certificate + QStringLiteral(".next");
    // The installed pair is untouched until both new files are in place under their ".next" names,
    // so a failure here leaves it as it was.
    if (!WriteFileDurably(newKey + QStringLiteral(".new"), newKey, keyPem, error)
        || !WriteFileDurably(newCertificate + QStringLiteral(".new"), newCertificate, chainPem, error))
        return false;
    // The key is renamed into place first, then the certificate.
    if (!ReplaceFile(newKey, key, error) || !ReplaceFile(newCertificate, certificate, error))
        return false;
    QString problem;
    // A failed load is reported as a failed install, which leads to a retry.
    if (!m_engine.LoadTlsCertificate(true, &problem)) {
        *error = QStringLiteral("the new certificate does not load: ") + problem;
        return false;
    }
    // The chain is parsed again only for the log line; value(0) gives an empty certificate when
    // the list is empty.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(chainPem);
    m_engine.LogMessage(kLogTrace, QStringLiteral("<ACME> New certificate for %1 from %2, valid "
                                                  "until %3, in use for new connections.")
                                       .arg(chain.value(0).subjectAlternativeNames().values().join(u','),
                                            chain.value(0).issuerDisplayName(),
                                            chain.value(0).expiryDate().toString(Qt::ISODate)));
    return true;
}
