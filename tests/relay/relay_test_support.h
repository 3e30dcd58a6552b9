// Shared pieces of the relay thread's tests: a collector of the relay's log lines, a clock the
// test moves by hand, and a fixture with a temporary mail folder, queue files written into it,
// and a running relay.
#pragma once

#include "relay/delivery_report.h"
#include "relay/relay_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <memory>

class CRelayLogCollector
{
public:
    LogSink Sink()
    {
        return [this](int level, const QString& text) {
            QMutexLocker lock(&m_lock);
            m_lines.append(level == kLogError ? QStringLiteral("[error] ") + text : text);
        };
    }
    QStringList Lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }
    int Count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : Lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // Waits (bounded) until `count` lines contain `text`.
    bool WaitFor(const QString& text, int count = 1, int timeoutMs = 30000) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (Count(text) >= count)
                return true;
            QThread::msleep(10);
        }
        return false;
    }

private:
    mutable QMutex m_lock;
    QStringList m_lines;
};

// The relay's clock, moved only by the test: a schedule of hours is walked through at once.
class CManualClock
{
public:
    RelayClock Clock()
    {
        return [this] {
            QMutexLocker lock(&m_lock);
            return m_now;
        };
    }
    QDateTime Now() const
    {
        QMutexLocker lock(&m_lock);
        return m_now;
    }
    void Advance(qint64 seconds)
    {
        QMutexLocker lock(&m_lock);
        m_now = m_now.addSecs(seconds);
    }

private:
    mutable QMutex m_lock;
    QDateTime m_now{QDate(2026, 3, 1), QTime(7, 4, 5), Qt::UTC};
};

class RelayFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "relay_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        settings.mailFolder = m_dir.path() + QStringLiteral("/mail/");
        settings.heloName = QStringLiteral("relay.here.test");
        settings.localDomains = {QStringLiteral("here.test")};
        settings.relayTimeout = 10;
        QDir().mkpath(QueuePath());
    }
    void TearDown() override { relay.reset(); }

    QString QueuePath() const { return m_dir.path() + QStringLiteral("/mail/queue"); }
    QString BadmailPath() const { return m_dir.path() + QStringLiteral("/mail/badmail"); }
    QString StatePath() const { return QueuePath() + QStringLiteral("/state"); }
    QString DropPath() const { return m_dir.path() + QStringLiteral("/mail/drop"); }
    QStringList QueueFiles() const { return QDir(QueuePath()).entryList(QDir::Files); }
    QStringList BadmailFiles() const { return QDir(BadmailPath()).entryList(QDir::Files); }
    QStringList StateFiles() const { return QDir(StatePath()).entryList(QDir::Files); }
    // The delivery reports the relay wrote into the drop folder, by their content.
    QList<QByteArray> Reports() const
    {
        QList<QByteArray> reports;
        for (const QString& name : QDir(DropPath()).entryList({QStringLiteral("*.eml")}, QDir::Files)) {
            QFile file(DropPath() + u'/' + name);
            if (file.open(QIODevice::ReadOnly))
                reports.append(file.readAll());
        }
        return reports;
    }
    QByteArray ReadFile(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The announced reports, in the order the relay announced them.
    QStringList Announced() const
    {
        QMutexLocker lock(&m_announcedLock);
        return m_announced;
    }

    // Writes a spool file with the given envelope into the queue folder.
    void WriteQueueFile(const QString& name, const QStringList& receivers,
                        const QByteArray& body = "Subject: test\r\n\r\nHello.\r\n",
                        const QByteArray& sender = "<sender@here.test>")
    {
        QByteArray text = "x-sender: " + sender + "\r\n";
        for (const QString& r : receivers)
            text += "x-receiver: " + r.toLatin1() + "\r\n";
        text += "Received: from client (127.0.0.1)\r\n" + body;
        QFile file(QueuePath() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    void StartRelay(const CSettingsStore* store = nullptr)
    {
        relay = std::make_unique<CRelayThread>(settings, store, log.Sink());
        relay->SetClock(clock.Clock());
        relay->SetMessageSink([this](const QString& path) {
            QMutexLocker lock(&m_announcedLock);
            m_announced.append(path);
        });
        relay->SetSenderTest([](const QString& sender, const QStringList& patterns) {
            return patterns.contains(EnvelopeAddress(sender));
        });
        relay->StartRelayThread();
    }
    // Moves the clock on and has the relay look at its queue; waits for that pass to end.
    void AdvanceAndScan(qint64 seconds)
    {
        const int passes = log.Count(QStringLiteral("Finished delivery of mail."));
        clock.Advance(seconds);
        relay->ScanNow();
        ASSERT_TRUE(log.WaitFor(QStringLiteral("Finished delivery of mail."), passes + 1));
    }

    SRelaySettings settings;
    CRelayLogCollector log;
    CManualClock clock;
    std::unique_ptr<CRelayThread> relay;

private:
    QTemporaryDir m_dir;
    mutable QMutex m_announcedLock;
    QStringList m_announced;
};
