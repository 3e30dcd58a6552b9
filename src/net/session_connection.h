// The line-oriented connection that SMTP and POP3 sessions share: it receives at most 4096
// bytes at a time, bounds unprocessed input at 8192 bytes, cuts lines at CR LF and hands each
// to the protocol's command handler, sends replies, checks idleness once a second, and runs the
// start checks and the end of a session.
//
// TLS lives here too, for both protocols: STARTTLS and STLS switch a connection over, and the
// implicit TLS ports start with the handshake. So do the deferred replies to failed logins,
// which slow a password guesser down without holding the thread.
//
// Thread use: created, used and destroyed on its session thread only; it touches shared state
// only through the session host (posted events, live values, the registry lock).
#pragma once

#include "net/accept_gate.h"
#include "net/session_package.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class CSessionHost;
class CSessionThread;
class CTlsChannel;
class QSocketNotifier;
class QTimer;

class CSessionConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReceiveChunk = 4096;
    static constexpr int kLineBufferLimit = 8192;
    // Failed logins a session may make; the reply to the last one closes the connection.
    static constexpr int kMaxFailedLogins = 5;
    // The reply to a failed login waits this long after the first failure, twice as long
    // after each further one, up to kMaxLoginDelayMs.
    static constexpr int kFirstLoginDelayMs = 1000;
    static constexpr int kMaxLoginDelayMs = 8000;

    CSessionConnection(CSessionThread* thread, const CSessionPackage& package);
    ~CSessionConnection() override;

    // The start of a session, which the accept gate has admitted: idle timer, the connected
    // event, the handshake on an implicit TLS port, the greeting. False when the session must
    // end (the handshake failed).
    bool Start();
    // The end of a session, in this order: the protocol's own end work, the timer stopped,
    // the thread taken out of the registry, the disconnected event, the socket closed.
    void Finish();

    // Sends one reply line with CR LF and logs it. False (and the session ends) when the peer
    // has gone or the send failed.
    bool SendReply(const QByteArray& text);
    // printf-style form of SendReply.
    bool SendReplyF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Sends bytes as they are, without CR LF and without a log line (message text).
    bool SendData(const char* data, qsizetype size);
    // Posts a log line for this session, with the protocol's prefix, at trace level.
    void PostLog(const QString& text);
    // The same at error level.
    void PostErrorLog(const QString& text);
    // Marks the session as active now (the idle check counts from here).
    void TouchActivity();
    // True when the peer has closed or reset the connection.
    bool IsPeerGone() const;
    // Takes what has arrived on the socket (one receive, more while TLS holds decrypted bytes)
    // and processes it: the work of the read notification. A driver without an event loop may call it directly after it has
    // written to the other end.
    void OnReadable();
    // Ends the session: no more input is processed and the thread's loop stops.
    void EndSession();
    // A reply could not reach the client (it has gone, or the send failed): logs so, closes the
    // socket and ends the session. Returns false, the result of the send that failed.
    bool EndAfterFailedSend();
    bool IsEnding() const { return m_ending; }
    void CloseSocket();

    // TLS is on for this connection.
    bool IsTlsActive() const { return m_tls != nullptr; }
    // STARTTLS or STLS may be offered: the server has a certificate and TLS is not on yet.
    bool IsTlsOffered() const { return m_package.tls && !m_tls; }
    // "AuthRequiresTls" forbids a login on this connection as it stands.
    bool IsLoginForbidden() const { return m_package.authRequiresTls && !m_tls; }

    const QString& ClientAddress() const { return m_clientAddress; }
    const CSessionPackage& Package() const { return m_package; }
    CSessionHost* Host() const { return m_package.host; }
    quint64 ThreadId() const { return m_threadId; }

protected:
    virtual QByteArray Protocol() const = 0;              // "SMTP" or "POP3"
    virtual QByteArray Greeting() const = 0;
    // Handles the first line of the command queue (see PrepareCommand).
    virtual void ProcessCommand() = 0;
    // While true, received bytes go whole (zero bytes included) to ConsumeRaw instead of the
    // line buffer: the SMTP data phase.
    virtual bool IsRawInput() const { return false; }
    virtual void ConsumeRaw(QByteArrayView bytes) { Q_UNUSED(bytes); }
    // The text logged for a sent reply.
    virtual QString ReplyLogText(const QByteArray& reply) const;
    // The protocol's work at the end of the session, before anything else ends.
    virtual void OnSessionEnd() {}
    // The log text of a command line: "VERB argument", or a form without the secret it holds.
    virtual QString CommandLogText(const QByteArray& verb, const QByteArray& argument) const;

    // Cuts complete lines out of the line buffer and runs the command handler for each. A line
    // ends only at CR LF and may hold any other byte (the protocol refuses a zero byte or a
    // bare CR or LF in it). When a command opens the data phase, everything after it goes to
    // ConsumeRaw unchanged. No line is taken while a reply is deferred.
    void ProcessLines();
    // Appends bytes to the line buffer and processes the complete lines (input that followed
    // the end of a message in the same receive).
    void FeedLines(QByteArrayView bytes);
    // Takes the first queued line: the verb upper-cased, the argument text after the first
    // blank. Logs it (CommandLogText) and touches activity. False when the queue is empty.
    bool PrepareCommand(QByteArray* verb, QByteArray* argument);

    // STARTTLS and STLS. When TLS can start: replies `ready`, forgets every byte received and
    // every command queued so far (they came in plain text, open to anyone on the way: RFC
    // 3207 section 4.2, CVE-2011-0411), runs the handshake and returns true once TLS is on;
    // the protocol then forgets its own state. A failed handshake is logged and ends the
    // session (false, IsEnding). When TLS cannot start here, replies `unavailable` and returns
    // false with the session going on.
    bool StartTls(const QByteArray& ready, const QByteArray& unavailable);
    // A failed login: counts it for this session and for the client's address, and sends
    // `failed` after the delay for this failure; from the kMaxFailedLogins-th failure on it
    // sends `closing` instead and ends the session. No command is taken meanwhile.
    void ReplyToFailedLogin(const QByteArray& failed, const QByteArray& closing);
    // Sends `reply` after `delayMs` on the host's clock (a timer; the thread stays free), then
    // ends the session when `endAfter`, else goes on with the lines received meanwhile.
    void DeferReply(const QByteArray& reply, int delayMs, bool endAfter);
    bool IsReplyDeferred() const { return m_replyDeferred; }

    QList<QByteArray> m_commandQueue;

private:
    // Reads up to kReceiveChunk bytes (through TLS when it is on). True with `*received` > 0;
    // false when nothing is there yet, or when the session ends (handled here).
    bool Receive(char* buffer, qsizetype* received);
    // Takes received bytes into the data phase or the line buffer.
    void TakeReceived(const char* buffer, qsizetype received);
    // Runs the server side of the handshake on this connection; logs and ends the session on
    // failure.
    bool Handshake();
    void OnIdleCheck();
    // Sends everything, waiting for room as long as needed. False when the send failed, no
    // byte went out for m_sendStallSeconds, or the thread was asked to stop while waiting.
    bool SendAll(const char* data, qsizetype size);

    CSessionThread* m_thread;
    CSessionPackage m_package;
    quint64 m_threadId = 0;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_idleTimer = nullptr;
    QString m_clientAddress;
    QByteArray m_lineBuffer;
    qint64 m_lastActivity = 0;
    int m_sendStallSeconds = 30;
    bool m_ending = false;
    std::unique_ptr<CTlsChannel> m_tls;
    bool m_replyDeferred = false;
    int m_failedLogins = 0;
};
