// The relay's SMTP client: carries one message to one mail host with the dialogue of RFC 821
// (greeting, HELO, MAIL FROM, one RCPT TO per recipient, DATA, the message, QUIT) and records
// whether the host accepted the message, and when it did not, whether the refusal is for good
// or worth another try (RFC 5321, 4.2.1 and 4.5.4.1). It says EHLO first and, when the host
// offers STARTTLS, encrypts the rest of the dialogue (opportunistic TLS, RFC 3207: the host's
// certificate is not checked, as is usual between mail servers without DANE); a host that
// refuses EHLO gets HELO. No other extensions.
//
// A smart host (SetSmartHost: a predefined mail server with a login or a pinned certificate)
// gets the stricter dialogue of RFC 6409: on port 465 TLS from the first byte (RFC 8314),
// elsewhere EHLO and STARTTLS, which the host must offer; its certificate is checked against
// the system's trust store and the host's name, or against the pinned fingerprint; then AUTH
// PLAIN or LOGIN (RFC 4954), whichever the host offers. Nothing of the login ever goes out, or
// into the log, without TLS. Any failure on the way is temporary and reported as an error.
//
// Thread use: Deliver blocks its caller until the dialogue has ended and needs no event loop;
// the relay thread creates one client per attempt at a host, calls Deliver, reads GetResult
// and deletes it. Reports go to CSmtpClientEvents on the same thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class CSmtpClientEvents;
class CStopSignal;
class CTlsChannel;

// How a dialogue came out for its recipients.
enum class EDeliveryStatus {
    Accepted,    // the host answered 250 to the message data
    Temporary,   // worth another try, at this host's next mail host or later: no connection, a
                 // time-out, a closed connection, a 4xx or any unexpected code, or a 5xx to the
                 // greeting or HELO (the host, not the message, is refused)
    Permanent,   // a 5xx to MAIL FROM, RCPT TO, DATA or the message data: the host refuses
                 // this message for these recipients
};

class CSmtpClientSocket
{
public:
    // Longest reply accepted (all its lines together); more ends the read as a failure.
    static constexpr int kMaxReplyBytes = 65536;

    CSmtpClientSocket();
    // Closes a connection still open, without QUIT and without OnDisconnected.
    ~CSmtpClientSocket();
    CSmtpClientSocket(const CSmtpClientSocket&) = delete;
    CSmtpClientSocket& operator=(const CSmtpClientSocket&) = delete;

    // Set before Deliver. Events are not owned and may be null (nothing is reported).
    void SetEvents(CSmtpClientEvents* events) { m_events = events; }
    void SetHeloName(const QString& name) { m_heloName = name; }
    // Seconds allowed for each reply line, and for the connect (at least one second there).
    void SetRelayTimeout(int seconds) { m_relayTimeout = seconds; }
    // The owner's stop request: a stopped client fails its connect or its current read.
    void SetStopSignal(const CStopSignal* stop) { m_stop = stop; }
    // Makes the next Deliver a delivery to a smart host: `user` logs in with `password` when
    // not empty; `fingerprint` (32 bytes of SHA-256, or empty) pins the host's certificate
    // instead of the trust store's check.
    void SetSmartHost(const QString& user, const QString& password, const QByteArray& fingerprint);
    // The implicit TLS port of mail submission (RFC 8314).
    static constexpr quint16 kSubmissionsPort = 465;

    // Connects to `host` (name or address) at `port` and holds the whole dialogue.
    // `recipients` holds one or more addresses separated by ","; `message` is sent as it
    // stands followed by CR LF, so it must already end with CR LF "." and be dot-stuffed.
    // Sender and recipients go out unchanged (no brackets added).
    // False when no socket could be created or no connection made; true once connected,
    // whatever became of the dialogue (see GetResult).
    bool Deliver(const QString& host, quint16 port, const QString& sender,
                 const QString& recipients, const QByteArray& message);
    // The same dialogue over a connection the caller has already made (a socket pair, for a
    // driver that plays the host from a script of bytes): the client takes `fd` over and
    // closes it.
    void DeliverOver(int fd, const QString& sender, const QString& recipients,
                     const QByteArray& message);

    // After a dialogue that ended with the connection still open: waits up to `timeoutMs` for
    // the host to close it (reported as any close is, through OnDisconnected) or for a stop.
    // Whatever the host sends meanwhile is dropped.
    void WaitForClose(int timeoutMs);

    // True exactly when the host answered 250 to the message data.
    bool GetResult() const { return m_result; }
    // The dialogue's outcome; Temporary before a dialogue and after a failed connect. The
    // relay gives each dialogue one recipient, so this is that recipient's.
    EDeliveryStatus Status() const { return m_status; }
    // Why the dialogue ended short of acceptance: the host's reply (its lines joined by a
    // blank) or, when no reply came, what happened instead. Empty after acceptance.
    const QString& StatusText() const { return m_statusText; }
    // True when StatusText is the host's reply.
    bool StatusIsReply() const { return m_statusIsReply; }
    // The dialogue went over TLS.
    bool UsedTls() const { return m_usedTls; }
    // The lines of the last reply, joined by "\n".
    const QByteArray& ReplyText() const { return m_replyText; }
    bool IsConnected() const { return m_connected; }

private:
    // The dialogue's steps in order: entering a step sends its command, the reply to it chooses
    // the next step (the table in the source file). Done is where a dialogue that went through
    // ends; a wrong reply ends it in the step that got it.
    // The steps from SecureEhlo on are those of a smart host only.
    enum class EStep { Greeting, Ehlo, Helo, StartTls, MailFrom, RcptTo, Data, MessageText, Quit,
                       SecureEhlo, SecureStartTls, AuthPlain, AuthLogin, AuthLoginUser,
                       AuthLoginPassword, Done };
    // What follows a step's command word. The last three are credentials: never logged.
    enum class EArgument { None, HeloName, Sender, Recipient, MessageText, PlainLogin, User, Password };
    struct SStep;
    static const SStep kSteps[];
    // What a reply other than the expected one means at `step`.
    EDeliveryStatus Refusal(const SStep& step, int code) const;
    static const SStep& StepOf(EStep step);

    bool Connect(const QString& host, quint16 port);
    // Forgets the outcome of an earlier dialogue and drops its connection; the next one is
    // with `host` (its name for TLS) and carries `message` from `sender`.
    void BeginAttempt(const QString& host, const QString& sender, const QByteArray& message);
    // From the connection's start to the end of the dialogue.
    void Converse(const QString& recipients);
    // Steps through the table from the greeting until Done or a wrong reply code.
    void RunDialogue();
    // The handshake after the host's 220 to STARTTLS. False (logged) when it failed.
    bool StartTlsSession();
    // True when the last reply (to EHLO) lists STARTTLS.
    bool ReplyOffersStartTls() const;
    // True when the last reply (to EHLO) offers the AUTH mechanism `name` (RFC 4954, 3).
    bool ReplyOffersAuth(const QByteArray& name) const;
    // After a smart host's EHLO: true when the dialogue can go on as the smart host demands
    // (STARTTLS offered before TLS, a known AUTH mechanism after it for a login); else the
    // dialogue ends here as a temporary failure.
    bool SmartHostCanGoOn();
    // The smart host's certificate after a handshake: false (reported) when it is not the
    // pinned one.
    bool CheckPinnedCertificate(const CTlsChannel& channel);
    // Ends the dialogue as a temporary failure for `why`, reported as an error.
    void FailSmartHost(const QString& why);
    // Reads what has arrived, through TLS when it is on: the count of bytes, 0 when the host
    // closed the connection, -1 on an error, kAgain when nothing can be read yet (m_waitFor
    // then says what to wait for).
    qsizetype Receive(char* buffer, qsizetype size);
    static constexpr qsizetype kAgain = -2;
    // Sends the step's command with its argument; false when it could not go out.
    bool Enter(const SStep& step);
    // The step the expected reply to `step` leads to.
    EStep NextStep(const SStep& step) const;
    // Reads one reply, all its lines; returns its code, 0 when none came.
    int ReadReply();
    bool ReadReplyLine(QByteArray& line);
    // Sends `line` and CR LF, and logs the line when `logged`. On failure the socket is
    // dropped and "Could not send reply, disconnected." logged.
    bool SendLine(const QByteArray& line, bool logged);
    bool SendAll(const QByteArray& bytes);
    std::chrono::seconds IoTimeout() const;
    void Close();
    void OnPeerClosed();
    void DropSocket();
    void Log(const QString& text);
    void LogError(const QString& text);

    CSmtpClientEvents* m_events = nullptr;
    const CStopSignal* m_stop = nullptr;
    QString m_heloName;
    int m_relayTimeout = 30;
    bool m_result = false;
    EDeliveryStatus m_status = EDeliveryStatus::Temporary;
    QString m_statusText;
    bool m_statusIsReply = false;
    QString m_readFailure;  // why the last reply read got no complete line
    QByteArray m_replyText;
    bool m_connected = false;
    EStep m_step = EStep::Greeting;  // the step whose reply is awaited; Done after a whole dialogue
    QByteArray m_sender;
    QList<QByteArray> m_recipients;
    qsizetype m_nextRecipient = 0;  // index in m_recipients of the next RCPT TO
    QByteArray m_message;
    int m_fd = -1;
    QByteArray m_input;  // received bytes not yet taken as a line
    QByteArray m_serverName;  // the host name for SNI (empty for an address)
    QByteArray m_hostName;    // the host as given, name or address: what its certificate names
    std::unique_ptr<CTlsChannel> m_tls;
    bool m_tlsAllowed = true;   // false for the attempt after a failed handshake
    bool m_tlsFailed = false;   // the handshake of this attempt failed
    bool m_usedTls = false;
    short m_waitFor = 0x001;    // POLLIN, or POLLOUT when TLS has to write first
    bool m_smartHost = false;   // SetSmartHost was called
    bool m_implicitTls = false; // this attempt starts TLS before the greeting
    QString m_user;
    QString m_password;
    QByteArray m_fingerprint;
};
