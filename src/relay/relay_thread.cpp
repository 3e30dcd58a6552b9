#include "relay/relay_thread.h"

#include "accounts/envelope_reader.h"
#include "accounts/mail_address.h"
#include "accounts/mail_folders.h"
#include "core/settings_store.h"
#include "core/setting_keys.h"
#include "relay/remote_delivery.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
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
      m_queueFolder(::QueueFolder(settings.mailFolder)),
      m_badmailFolder(::BadmailFolder(settings.mailFolder))
{
    m_delivery = std::make_unique<CRemoteDelivery>(
        m_settings, m_stop, [this](int level, const QString& text) { RelayLog(text, level); });
}

CRelayThread::~CRelayThread()
{
    Stop();
}

void CRelayThread::StartRelayThread()
{
    CreateDirectoryTree(m_queueFolder);
    CreateDirectoryTree(m_badmailFolder);
    start(QThread::NormalPriority);
}

void CRelayThread::Stop()
{
    m_stop.Request();
    wait();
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
    m_snapshot.Clear();
    if (m_snapshot.DetectNewMessages(m_queueFolder) && !ProcessQueue())
        return;

    for (;;) {
        switch (WaitReadableOrStop(watch.Fd(), intervalMs, m_stop)) {
        case EWaitResult::Ready:
            if (!watch.Rearm()) {
                RelayLog(QStringLiteral("ERROR: The queue folder %1 is gone; relaying is off.")
                             .arg(m_queueFolder), kLogError);
                return;
            }
            if (m_snapshot.DetectNewMessages(m_queueFolder) && !ProcessQueue())
                return;
            break;
        case EWaitResult::TimedOut:
            if (!ListQueueFiles(m_queueFolder).isEmpty()) {
                RelayLog(QStringLiteral("WARNING: Processing undetected messages in queue."));
                if (!ProcessQueue())
                    return;
            }
            break;
        case EWaitResult::Stopped:
        case EWaitResult::Failed:
            return;
        }
    }
}

bool CRelayThread::ProcessQueue()
{
    RelayLog(QStringLiteral("Detected new messages in queue."));
    for (const QString& name : ListQueueFiles(m_queueFolder)) {
        if (m_stop.IsRequested())
            return false;
        RelayLog(QStringLiteral("Checking file: ") + name);
        const QString path = m_queueFolder + u'/' + name;
        if (!WaitUntilReadable(path)) {
            if (m_stop.IsRequested())
                return false;
            continue;
        }

        bool complete = true;
        QStringList receivers;
        bool readFailed = false;
        if (!ReadReceivers(path, &receivers, &readFailed) && readFailed) {
            // Some recipients may be unknown yet: the file waits for a pass that can read it.
            RelayLog(QStringLiteral("ERROR: Cannot read %1; it stays in the queue.").arg(path), kLogError);
            continue;
        }
        if (receivers.isEmpty()) {
            RelayLog(QStringLiteral("Unable to determine recipients for ") + name);
            complete = m_delivery->CopyToBadmail(path);
        }
        for (qsizetype i = 0; i < receivers.size(); ++i) {
            // The limit counts from 0, so a limit of N serves N + 1 recipients, as it always
            // has; the rest are dropped.
            if (m_settings.maxRecipients > 0 && i > m_settings.maxRecipients)
                break;
            if (IsLocalDomain(GetAddressDomain(receivers[i]), m_settings.localDomains))
                continue;   // served by local delivery
            if (m_stop.IsRequested())
                return false;
            switch (m_delivery->DeliverToRecipient(path, receivers[i])) {
            case ERecipientResult::Handled:
                break;
            case ERecipientResult::Kept:
                complete = false;
                break;
            case ERecipientResult::Stopped:
                return false;
            }
        }
        // A file not handled completely stays for a later pass, so no message is lost.
        if (complete && !QFile::remove(path))
            RelayLog(QStringLiteral("ERROR: Failed to delete: %1!").arg(path));
    }
    RelayLog(QStringLiteral("Finished delivery of mail."));
    m_snapshot.Clear();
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
