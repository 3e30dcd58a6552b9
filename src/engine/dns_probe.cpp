/*
 * Runs one mail exchanger lookup on a worker thread with CDnsLookup and turns its result into the
 * operator's text. Start makes a fresh stop signal and a fresh SOutcome, which it shares with the
 * thread, and the thread writes the lookup's result into that outcome. The thread's finished
 * signal is queued back to OnThreadFinished on this object's thread, which deletes the thread and
 * emits Finished with Report's text. A destructor that meets a running thread requests a stop and
 * waits for it before returning.
 */
#include "engine/dns_probe.h"

#include "relay/dns_lookup.h"
#include "relay/stop_signal.h"

#include <QThread>

// Written only by the worker thread, and read by OnThreadFinished after that thread has ended.
struct CDnsProbe::SOutcome
{
    QString domain;
    bool started = false;
    QStringList records;
    QString error;
    int responseCode = -1;
};

namespace {
// RFC 1035 4.1.1: the response codes a server sends instead of an answer.
QString ResponseCodeName(int code)
{
    // Code 3 never reaches this switch, because Report answers it first; any other unlisted code,
    // such as 6, reads "response code 6".
    switch (code) {
    case 1:
        return QStringLiteral("format error");
    case 2:
        return QStringLiteral("server failure");
    case 4:
        return QStringLiteral("not implemented");
    case 5:
        return QStringLiteral("refused");
    default:
        return QStringLiteral("response code %1").arg(code);
    }
}
} // namespace

CDnsProbe::CDnsProbe(QObject* parent) : QObject(parent) {}

CDnsProbe::~CDnsProbe()
{
    if (!m_thread)
        return;
    // The stop is requested before the wait so that the lookup can see it while its thread still
    // runs.
    m_stop->Request();
    m_thread->wait();
    delete m_thread;
}

void CDnsProbe::SetRetry(int waitMs, int sends)
{
    m_waitMs = waitMs;
    m_sends = sends;
}

bool CDnsProbe::Start(const QString& server, const QString& domain)
{
    if (m_thread)
        return false;
    m_stop = std::make_unique<CStopSignal>();
    m_outcome = std::make_shared<SOutcome>();
    m_outcome->domain = domain;
    // The thread works on its own copies and the shared outcome only; it never touches this
    // object, which may be gone (after stopping it) when the lookup ends.
    const CStopSignal* stop = m_stop.get();
    const std::shared_ptr<SOutcome> outcome = m_outcome;
    const int waitMs = m_waitMs;
    const int sends = m_sends;
    m_thread = QThread::create([stop, outcome, server, waitMs, sends] {
        CDnsLookup lookup;
        lookup.SetStopSignal(stop);
        // A wait of 0, which is the value until SetRetry is called, leaves CDnsLookup's own retry
        // settings in place.
        if (waitMs > 0)
            lookup.SetRetry(waitMs, sends);
        outcome->started = lookup.Lookup(server, outcome->domain, outcome->records);
        outcome->error = lookup.GetErrorText();
        outcome->responseCode = lookup.GetResponseCode();
    });
    m_thread->setObjectName(QStringLiteral("Test DNS"));
    // Queued, so OnThreadFinished runs on this object's thread only after the worker has written
    // the outcome.
    connect(m_thread, &QThread::finished, this, &CDnsProbe::OnThreadFinished, Qt::QueuedConnection);
    m_thread->start();
    return true;
}

void CDnsProbe::OnThreadFinished()
{
    // IsRunning turns false before Finished is emitted, so a slot connected to Finished can call
    // Start again.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    const SOutcome outcome = *m_outcome;
    emit Finished(!outcome.records.isEmpty(),
                  Report(outcome.domain, outcome.started, outcome.records, outcome.error,
                         outcome.responseCode));
}

QString CDnsProbe::Report(const QString& domain, bool started, const QStringList& records,
                         const QString& error, int responseCode)
{
    // The checks run in this order: records win over any error text. With no records, code 3 means
    // the domain does not exist, and a timeout gets the plainer wording. Code 2 with no error text
    // gives "did not answer for d: server failure", and nothing at all gives "No mail exchanger
    // records".
    if (!started)
        return error;
    if (!records.isEmpty())
        return records.join(u'\n');
    if (responseCode == 3)
        return QStringLiteral("The domain %1 does not exist.").arg(domain);
    if (error == u"DNS request timed out")
        return QStringLiteral("The DNS server did not answer.");
    if (!error.isEmpty())
        return error;
    if (responseCode > 0)
        return QStringLiteral("The DNS server did not answer for %1: %2.")
            .arg(domain, ResponseCodeName(responseCode));
    return QStringLiteral("No mail exchanger records for %1.").arg(domain);
}
