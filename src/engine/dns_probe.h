// The console's "Test DNS": asks a DNS server for the mail exchangers of a domain with the
// relay's own resolver, on a thread of its own so that the window stays responsive, and
// reports the outcome as one text for the operator.
//
// Thread use: owned and called on the main thread; Finished arrives there too. Destroying the
// object stops a lookup that still runs and waits for its thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class CStopSignal;
class QThread;

class CDnsProbe : public QObject
{
    Q_OBJECT
public:
    explicit CDnsProbe(QObject* parent = nullptr);
    ~CDnsProbe() override;

    // Starts a lookup of `domain` at `server` (as "DNSServer" names it: empty for the system's
    // name server); false, and nothing started, while another one runs.
    bool Start(const QString& server, const QString& domain);
    bool IsRunning() const { return m_thread != nullptr; }
    // How long each datagram waits and how often it is sent (the relay's defaults otherwise).
    void SetRetry(int waitMs, int sends);

    // The operator's text for a finished lookup: the records, one per line; or why there are
    // none. `started` and the rest are what CDnsLookup reported.
    static QString Report(const QString& domain, bool started, const QStringList& records,
                          const QString& error, int responseCode);

signals:
    // `found`: the server named records; `text` as Report gives it.
    void Finished(bool found, const QString& text);

private:
    struct SOutcome;
    void OnThreadFinished();

    QThread* m_thread = nullptr;
    std::unique_ptr<CStopSignal> m_stop;
    std::shared_ptr<SOutcome> m_outcome;
    int m_waitMs = 0;
    int m_sends = 0;
};
