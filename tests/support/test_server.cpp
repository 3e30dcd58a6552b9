/*
 * Runs a server engine for session tests on a thread of its own and gives tests blocking loopback
 * clients to talk to it. TestServer writes the INI settings through a settings store before Start.
 * Start builds, initializes and starts the engine on that thread through a blocking queued call,
 * and every later touch of the engine (RunOnEngine, Statistic, Shutdown) reaches it the same way.
 * Log rows are appended on the engine thread under a mutex, and the test thread polls them with
 * WaitForLog or WaitForLogs. LineClient wraps one socket, optionally a TLS channel over it, and
 * buffers received bytes until a CR LF line can be taken.
 */
#include "support/test_server.h"

#include "engine/server_engine.h"
#include "base/settings_store.h"
#include "base/setting_keys.h"
#include "net/tls_channel.h"
#include "net/tls_context.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Queued calls and timers need an application object, so one is made once per process; argc and
// argv are static because the application must be able to use them for its whole lifetime.
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "lark_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}
} // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the socket is
// then closed so the server can bind that port itself.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // sin_port is in network byte order, so ntohs turns it into the plain number the settings
    // take.
    return ntohs(address.sin_port);
}

qint64 CTestClock::NowMs() const
{
    QMutexLocker lock(&m_lock);
    return m_now;
}

// Never waits: the delay is recorded and the time moved on by it, then the callback runs on the
// next pass of the context's event loop. With m_now at 1000000 and a delay of 250, NowMs reads
// 1000250 when the callback runs.
void CTestClock::CallAfter(QObject* context, int delayMs, std::function<void()> callback)
{
    {
        QMutexLocker lock(&m_lock);
        m_delays.append(delayMs);
        m_now += delayMs;
    }
    // Through the event loop all the same, as a timer would.
    QTimer::singleShot(0, context, std::move(callback));
}

void CTestClock::Advance(qint64 ms)
{
    QMutexLocker lock(&m_lock);
    m_now += ms;
}

QList<int> CTestClock::Delays() const
{
    QMutexLocker lock(&m_lock);
    return m_delays;
}

// Settings from the map are written after the defaults in the same section, so a key given there
// replaces its default; for example, LogLevel 1 replaces 3.
TestServer::TestServer(const QMap<QString, QVariant>& settings)
{
    EnsureApplication();
    m_pop3Port = FreeLoopbackPort();
    m_smtpPort = FreeLoopbackPort();
    m_store = std::make_unique<CSettingsStore>(IniPath());
    WriteValue(Keys::kSettings, Keys::kPort, m_pop3Port);
    WriteValue(Keys::kSettings, Keys::kSmtpPort, m_smtpPort);
    WriteValue(Keys::kSettings, Keys::kMailFolder, MailFolder());
    WriteValue(Keys::kSettings, Keys::kLogLevel, 3);
    WriteValue(Keys::kSettings, Keys::kLogPath, m_dir.path());
    for (auto it = settings.begin(); it != settings.end(); ++it)
        WriteValue(Keys::kSettings, it.key(), it.value());
}

TestServer::~TestServer()
{
    Shutdown();
}

QString TestServer::MailFolder() const
{
    return m_dir.path() + QStringLiteral("/mail/");
}

QString TestServer::IniPath() const
{
    return m_dir.path() + QStringLiteral("/larkspan.ini");
}

QString TestServer::LogFilePath() const
{
    return m_dir.path() + QStringLiteral("/larkmail.log");
}

// Int and Bool values are stored as integers (true as 1); any other type is stored as its string
// form.
void TestServer::WriteValue(const QString& section, const QString& key, const QVariant& value)
{
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::Bool)
        m_store->WriteProfileInt(section, key, value.toInt());
    else
        m_store->WriteProfileString(section, key, value.toString());
}

void TestServer::WriteList(const QString& section, const QString& entry, const QStringList& list)
{
    m_store->SaveStringArray(section, entry, 1 << 20, list);
}

// The anchor lives on the engine thread so the lambda can be queued there.
// BlockingQueuedConnection keeps the test thread waiting until the engine has started, which keeps
// `started` and the captured `this` valid while it runs. The LogRow lambda has no context object
// of its own, so it runs on the engine thread, hence the lock around m_log.
bool TestServer::Start()
{
    m_thread = new QThread();
    // The engine must be created on its thread: its listeners and events belong to it.
    m_anchor = new QObject();
    m_anchor->moveToThread(m_thread);
    m_thread->start();
    bool started = false;
    QMetaObject::invokeMethod(
        m_anchor,
        [this, &started] {
            m_engine = new CServerEngine(*m_store);
            QObject::connect(m_engine, &CServerEngine::LogRow,
                             [this](const QString&, quint64, const QString& message) {
                                 QMutexLocker lock(&m_logLock);
                                 m_log.append(message);
                             });
            m_engine->SetClock(&m_clock);
            m_engine->Initialize();
            started = m_engine->Start();
        },
        Qt::BlockingQueuedConnection);
    return started;
}

// Before Start or after Shutdown this does nothing. Otherwise it blocks until the work has run on
// the engine thread, which is why capturing `work` by reference is enough.
void TestServer::RunOnEngine(const std::function<void(CServerEngine&)>& work)
{
    if (!m_engine)
        return;
    QMetaObject::invokeMethod(m_engine, [this, &work] { work(*m_engine); },
                              Qt::BlockingQueuedConnection);
}

// Gives 0 when there is no engine, since RunOnEngine then skips the work.
qint64 TestServer::Statistic(EStatistic statistic)
{
    qint64 value = 0;
    RunOnEngine([&](CServerEngine& engine) { value = engine.GetStatistic(statistic); });
    return value;
}

// The engine and then the anchor are deleted on their own thread while its event loop still runs;
// only after that is the loop stopped and the thread joined. m_thread is reset, so a second call,
// such as the destructor's, returns at once.
void TestServer::Shutdown()
{
    if (!m_thread)
        return;
    if (m_engine) {
        QMetaObject::invokeMethod(m_engine, [this] {
            m_engine->Shutdown();
            delete m_engine;
        }, Qt::BlockingQueuedConnection);
        m_engine = nullptr;
    }
    QMetaObject::invokeMethod(m_anchor, [this] { delete m_anchor; }, Qt::BlockingQueuedConnection);
    m_anchor = nullptr;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

QStringList TestServer::LogLines() const
{
    QMutexLocker lock(&m_logLock);
    return m_log;
}

bool TestServer::WaitForLog(const QString& text, int timeoutMs) const
{
    return WaitForLogs([&text](const QStringList& lines) {
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }, timeoutMs);
}

bool TestServer::WaitForLogs(const std::function<bool(const QStringList&)>& predicate,
                             int timeoutMs) const
{
    // Polls every 10 ms. The predicate gets a copy of the rows taken under the lock, so it runs
    // without holding it. It is checked before the deadline is, so a timeout of 0 still checks
    // once.
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (predicate(LogLines()))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

// A failed connect leaves m_fd at -1; IsConnected reports that, and the other calls check it.
LineClient::LineClient(int port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<quint16>(port));
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

LineClient::~LineClient()
{
    Close();
}

// The TLS channel was built on this descriptor, so it is dropped before the descriptor is closed.
void LineClient::Close()
{
    m_tls.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LineClient::StartTls()
{
    if (m_fd < 0)
        return false;
    auto channel = std::make_unique<CTlsChannel>(CTlsContext::Client(), m_fd);
    if (!channel->RunHandshake(10000, nullptr))
        return false;
    m_tls = std::move(channel);
    return true;
}

// Loops because a send or TLS write may take only part of the bytes. MSG_NOSIGNAL turns a closed
// peer into an error return instead of a signal. Any error or zero progress returns false without
// closing.
bool LineClient::Send(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        qsizetype sent = 0;
        if (m_tls) {
            if (m_tls->Write(bytes.constData() + done, bytes.size() - done, &sent) != CTlsChannel::EResult::Done)
                return false;
        } else {
            sent = ::send(m_fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
        }
        if (sent <= 0)
            return false;
        done += sent;
    }
    return m_fd >= 0;
}

// Reads at most once. It blocks in poll for up to timeoutMs unless the TLS channel already holds
// input that poll cannot see. A time-out returns false without setting m_eof, so callers can tell
// a quiet link from a closed one. A zero or failed read sets m_eof, and from then on Fill always
// returns false.
bool LineClient::Fill(int timeoutMs)
{
    if (m_fd < 0 || m_eof)
        return false;
    pollfd wait{m_fd, POLLIN, 0};
    if ((!m_tls || !m_tls->HasPendingInput()) && ::poll(&wait, 1, timeoutMs) <= 0)
        return false;
    char chunk[65536];
    qsizetype received = 0;
    if (m_tls) {
        const CTlsChannel::EResult result = m_tls->Read(chunk, sizeof(chunk), &received);
        if (result == CTlsChannel::EResult::WantRead)
            return true;   // a record not yet whole, or a ticket: nothing for the caller yet
        // Any TLS result other than Done or WantRead is handled like the peer closing.
        if (result != CTlsChannel::EResult::Done)
            received = 0;
    } else {
        received = ::recv(m_fd, chunk, sizeof(chunk), 0);
    }
    if (received <= 0) {
        m_eof = true;
        return false;
    }
    m_buffer.append(chunk, received);
    return true;
}

// Lines already buffered are returned without waiting; only CR LF ends a line.
QByteArray LineClient::ReadLine(int timeoutMs, bool* ok)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end >= 0) {
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (ok)
                *ok = true;
            return line;
        }
        // Fill gets the time left. When it returns false while the connection is still open and
        // time remains, the loop tries again.
        if (deadline.hasExpired() || !Fill(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)))) {
            if (deadline.hasExpired() || m_eof) {
                if (ok)
                    *ok = false;
                return QByteArray();
            }
        }
    }
}

QByteArray LineClient::Command(const QByteArray& line, int timeoutMs)
{
    SendLine(line);
    return ReadLine(timeoutMs);
}

// A hyphen at index 3 continues the reply: "250-SIZE" reads on, "250 OK" ends it. A failed read
// stops the loop, and its empty line stays in the list.
QList<QByteArray> LineClient::ReadSmtpReply(int timeoutMs)
{
    QList<QByteArray> lines;
    bool ok = true;
    do
        lines.append(ReadLine(timeoutMs, &ok));
    while (ok && lines.last().size() > 3 && lines.last()[3] == '-');
    return lines;
}

// The terminating "." is not returned, and dot-stuffed lines are kept as received. On a time-out,
// the lines read so far are returned.
QList<QByteArray> LineClient::ReadMultiLine(int timeoutMs)
{
    QList<QByteArray> lines;
    while (true) {
        bool ok = false;
        QByteArray line = ReadLine(timeoutMs, &ok);
        if (!ok || line == ".")
            return lines;
        lines.append(line);
    }
}

// Data arriving meanwhile is buffered and ignored; only the peer closing ends the wait early.
bool LineClient::WaitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_eof && !deadline.hasExpired())
        Fill(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 0)));
    return m_eof;
}

// Uses one Fill only. A TLS read that yields WantRead adds no bytes, so it counts as nothing
// arriving.
bool LineClient::NothingWithin(int timeoutMs)
{
    const qsizetype before = m_buffer.size();
    Fill(timeoutMs);
    return m_buffer.size() == before && !m_eof;
}
