#include "relay/relay_thread.h"

#include "accounts/durable_file.h"
#include "accounts/mail_folders.h"
#include "base/settings_store.h"
#include "base/setting_keys.h"
#include "relay/remote_delivery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Waits until `fd` is readable, `ms` have passed or the stop is requested. Without a stop
// descriptor the stop is looked at in short steps.
EWaitResult WaitReadableOrStop(int fd, int ms, const CStopSignal& stop)
{
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = RemainingMs(deadline);
        const int step = stop.WaitFd() >= 0 ? left : std::min(left, 250);
        const EWaitResult result = WaitForSocket(fd, POLLIN, step, &stop);
        if (result != EWaitResult::TimedOut || RemainingMs(deadline) == 0)
            return result;
    }
}

// The watch of the queue folder for names that come and go (created, deleted, renamed into or
// out of it; sub-folders are not watched).
class CQueueWatch
{
public:
    explicit CQueueWatch(const QString& folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0
            && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CQueueWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CQueueWatch(const CQueueWatch&) = delete;
    CQueueWatch& operator=(const CQueueWatch&) = delete;

    int Fd() const { return m_fd; }

    // Takes the pending notifications. False when the watch has ended (the folder is gone).
    bool Rearm()
    {
        alignas(inotify_event) char buffer[4096];
        bool alive = true;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return alive && (n == 0 || errno == EAGAIN || errno == EINTR);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_IGNORED)
                    alive = false;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
};

} // namespace

CRelayThread::CRelayThread(const SRelaySettings& settings, const CSettingsStore* store, LogSink log)
    : m_settings(settings),
      m_store(store),
      m_log(std::move(log)),
      m_clock(SystemRelayClock()),
      m_queueFolder(::QueueFolder(settings.mailFolder)),
      m_stateFolder(QueueStateFolder(m_queueFolder)),
      m_badmailFolder(::BadmailFolder(settings.mailFolder)),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CRelayThread::~CRelayThread()
{
    Stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void CRelayThread::StartRelayThread()
{
    CreateDirectoryTree(m_queueFolder);
    CreateDirectoryTree(m_badmailFolder);
    QString error;
    // The state of a message must outlive a crash as the message does.
    if (!CreateFolderDurably(m_stateFolder, &error))
        RelayLog(QStringLiteral("ERROR: %1").arg(error), kLogError);
    const LogSink log = [this](int level, const QString& text) { RelayLog(text, level); };
    m_delivery = std::make_unique<CRemoteDelivery>(m_settings, m_stop, log, m_clock);
    m_try = std::make_unique<CMessageTry>(m_settings, *m_delivery, m_stop, m_clock, log,
                                          m_messageSink, m_senderTest);
    start(QThread::NormalPriority);
}

void CRelayThread::Stop()
{
    m_stop.Request();
    wait();
}

void CRelayThread::ScanNow()
{
    m_scanRequested = true;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void CRelayThread::RelayLog(const QString& text, int level)
{
    if (m_log)
        m_log(level, QStringLiteral("<RELAY> ") + text);
}

void CRelayThread::run()
{
    // Read here, not copied by the engine: no console page edits it.
    const int interval = m_store ? m_store->GetProfileInt(Keys::kSettings, Keys::kScanInterval,
                                                          Defaults::kScanInterval)
                                 : Defaults::kScanInterval;
    // A zero interval would scan without pause, and one beyond a day overflows the wait in
    // milliseconds into a negative one that does not wait at all.
    const int intervalMs = std::clamp(interval, 1, 24 * 60 * 60) * 1000;

    CQueueWatch watch(m_queueFolder);
    if (watch.Fd() < 0) {
        RelayLog(QStringLiteral("ERROR: Cannot watch the queue folder %1; relaying is off.")
                     .arg(m_queueFolder), kLogError);
        return;
    }
    RemoveStaleStates();
    // Everything that is due, new files and those whose time came while the relay was off.
    m_snapshot.Clear();
    m_snapshot.DetectNewMessages(m_queueFolder);
    if (!ListQueueFiles(m_queueFolder).isEmpty() && !ProcessQueue())
        return;

    for (;;) {
        bool pass = false;
        switch (Wait(watch.Fd(), MsUntilDue(intervalMs))) {
        case EWake::QueueChanged:
            if (!watch.Rearm()) {
                RelayLog(QStringLiteral("ERROR: The queue folder %1 is gone; relaying is off.")
                             .arg(m_queueFolder), kLogError);
                return;
            }
            pass = m_snapshot.DetectNewMessages(m_queueFolder);
            break;
        case EWake::ScanRequested:
            // Every state is read again in the pass; one the administrator made due is tried.
            m_waiting.clear();
            m_unsaved.clear();
            m_snapshot.DetectNewMessages(m_queueFolder);
            pass = true;
            break;
        case EWake::TimedOut:
            // Files that no notification announced and no pass has seen.
            if (m_snapshot.DetectNewMessages(m_queueFolder)) {
                RelayLog(QStringLiteral("WARNING: Processing undetected messages in queue."));
                pass = true;
            }
            pass = pass || IsDue();
            break;
        case EWake::Stopped:
            return;
        }
        if (pass && !ProcessQueue())
            return;
    }
}

CRelayThread::EWake CRelayThread::Wait(int watchFd, int timeoutMs)
{
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_stop.IsRequested())
            return EWake::Stopped;
        if (m_scanRequested.exchange(false)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            return EWake::ScanRequested;
        }
        const int left = RemainingMs(deadline);
        if (left == 0)
            return EWake::TimedOut;
        // Without descriptors for the stop or the scan request, their flags are looked at in
        // short steps.
        const bool allFds = m_stop.WaitFd() >= 0 && m_wakeFd >= 0;
        pollfd fds[3] = {{watchFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {m_stop.WaitFd(), POLLIN, 0}};
        const int rc = ::poll(fds, 3, allFds ? left : std::min(left, 250));
        if (rc < 0 && errno != EINTR)
            return EWake::Stopped;
        if (rc > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && !m_stop.IsRequested())
            return EWake::QueueChanged;
    }
}

int CRelayThread::MsUntilDue(int longest) const
{
    if (m_waiting.isEmpty())
        return longest;
    const QDateTime now = m_clock();
    qint64 ms = longest;
    for (const QDateTime& due : m_waiting)
        ms = std::min(ms, std::max<qint64>(0, now.msecsTo(due)));
    return int(ms);
}

bool CRelayThread::LoadState(const QString& name, const QSet<QString>& stateFiles,
                             SQueueState* state) const
{
    const auto unsaved = m_unsaved.constFind(name);
    if (unsaved != m_unsaved.constEnd()) {
        *state = *unsaved;
        return true;
    }
    return stateFiles.contains(name) && LoadQueueState(m_stateFolder + u'/' + name, state);
}

void CRelayThread::RemoveStaleStates()
{
    QDir states(m_stateFolder);
    for (const QString& name : states.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!QFileInfo::exists(m_queueFolder + u'/' + name))
            states.remove(name);
    }
}

bool CRelayThread::ProcessQueue()
{
    RelayLog(QStringLiteral("Detected new messages in queue."));
    const QDateTime now = m_clock();
    QHash<QString, QDateTime> waiting;
    // One listing of the state folder instead of a look for each message: most have none.
    const QStringList stateList = QDir(m_stateFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QSet<QString> stateFiles(stateList.begin(), stateList.end());
    for (const QString& name : ListQueueFiles(m_queueFolder)) {
        if (m_stop.IsRequested())
            return false;
        SQueueState state;
        const bool known = LoadState(name, stateFiles, &state);
        // A message whose next try has not come waits without a word.
        if (known && state.nextTry.isValid() && state.nextTry > now) {
            waiting.insert(name, state.nextTry);
            continue;
        }
        RelayLog(QStringLiteral("Checking file: ") + name);
        if (!WaitUntilReadable(m_queueFolder + u'/' + name)) {
            if (m_stop.IsRequested())
                return false;
            continue;
        }
        bool saved = true;
        switch (m_try->Run(name, state, known, &saved)) {
        case ETryResult::Deferred:
            // Deleted by the administrator while it was being tried: its new state has no
            // message left to schedule.
            if (!QFileInfo::exists(m_queueFolder + u'/' + name)) {
                QFile::remove(m_stateFolder + u'/' + name);
                m_unsaved.remove(name);
                break;
            }
            waiting.insert(name, state.nextTry);
            if (saved)
                m_unsaved.remove(name);
            else
                m_unsaved.insert(name, state);
            break;
        case ETryResult::Finished:
            m_unsaved.remove(name);
            break;
        case ETryResult::Skipped:
            break;
        case ETryResult::Stopped:
            return false;
        }
    }
    RelayLog(QStringLiteral("Finished delivery of mail."));
    m_waiting = waiting;
    // The waiting messages count as seen: the notifications of this pass's own rewrites and
    // deletions start no pass. A file skipped in this pass is not among them, so the next
    // notification or time-out takes it up again.
    m_snapshot.Clear();
    for (auto it = waiting.constBegin(); it != waiting.constEnd(); ++it)
        m_snapshot.Remember(m_queueFolder + u'/' + it.key());
    return true;
}

bool CRelayThread::WaitUntilReadable(const QString& path)
{
    const auto deadline = WaitClock::now() + std::chrono::milliseconds(kReadableWaitMs);
    const QByteArray native = QFile::encodeName(path);
    for (;;) {
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno != EACCES && errno != EBUSY && errno != ETXTBSY)
            return false;
        bool writing = fd < 0;
        if (fd >= 0) {
            // A read lease cannot be had while anyone holds the file open for writing: the
            // sign that a copy is still being made. Where leases are not available (another
            // owner, a file system without them) the file counts as readable.
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
            else
                writing = errno == EAGAIN;
            ::close(fd);
        }
        if (!writing)
            return true;
        if (RemainingMs(deadline) == 0
            || WaitReadableOrStop(-1, std::min(1000, RemainingMs(deadline)), m_stop) == EWaitResult::Stopped)
            return false;
    }
}
