// Shared pieces of the relay thread's tests: a collector of the relay's log lines and a
// fixture with a temporary mail folder, queue files written into it, and a running relay.
#pragma once

#include "relay/relay_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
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
    QStringList QueueFiles() const { return QDir(QueuePath()).entryList(QDir::Files); }
    QStringList BadmailFiles() const { return QDir(BadmailPath()).entryList(QDir::Files); }

    // Writes a spool file with the given envelope into the queue folder.
    void WriteQueueFile(const QString& name, const QStringList& receivers,
                        const QByteArray& body = "Subject: test\r\n\r\nHello.\r\n")
    {
        QByteArray text = "x-sender: <sender@here.test>\r\n";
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
        relay->StartRelayThread();
    }

    SRelaySettings settings;
    CRelayLogCollector log;
    std::unique_ptr<CRelayThread> relay;

private:
    QTemporaryDir m_dir;
};
