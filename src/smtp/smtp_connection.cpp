#include "smtp/smtp_connection.h"

#include "accounts/mail_address.h"
#include "base/server_events.h"
#include "net/session_host.h"
#include "smtp/address_rules.h"
#include "smtp/base64.h"
#include "smtp/mail_parameters.h"

namespace {
using State = CSmtpConnection::State;

constexpr CStateSet<State> kBeforeHelo{State::Connected, State::Ready};
constexpr CStateSet<State> kAfterHelo{State::Ready};

constexpr char kLocalError[] = "451 Requested action aborted: local error in processing";
constexpr char kAuthFailed[] = "501 Authentication failed.";
constexpr char kTooManyFailures[] = "421 Too many failed logins, closing connection";
constexpr char kSyntaxError[] = "501 Syntax error in parameters or arguments";
constexpr char kBadSequence[] = "503 Bad sequence of commands (given out of order)";
// The data phase ends with "." CR LF after the CR LF of the last line; those three bytes are
// not part of the message's size (RFC 1870).
constexpr qint64 kTerminatorSize = 3;
// Recipients of one transaction a session records at most (RFC 5321 asks for at least 100).
// Each may be a line of 8 KiB, and without a bound one client could grow a session's memory
// with RCPT lines until the server runs out of it.
constexpr qsizetype kMaxRecipients = 1000;
constexpr char kAskUser[] = "334 VXNlcm5hbWU6";       // "Username:"
constexpr char kAskPassword[] = "334 UGFzc3dvcmQ6";   // "Password:"

// "PREFIX rest" gives the rest with white space removed at both ends; any other text is taken
// whole. The prefix test is exact (capitals), as clients send it.
QByteArray AfterPrefix(const QByteArray& argument, const char* prefix)
{
    return argument.startsWith(prefix) ? argument.mid(qstrlen(prefix)).trimmed() : argument;
}
} // namespace

struct CSmtpConnection::Command
{
    const char* verb;          // upper case; nullptr for every verb not in the table
    CStateSet<State> states;   // where the verb is taken; in other states "503 Bad sequence"
    bool needsAuth;            // refused with 551 while "AuthLocal" is set and nobody logged in
    void (CSmtpConnection::*handler)(const QByteArray& argument);
};

const CSmtpConnection::Command CSmtpConnection::kCommands[] = {
    {"HELO", kBeforeHelo, false, &CSmtpConnection::DoHelo},
    {"EHLO", kBeforeHelo, false, &CSmtpConnection::DoEhlo},
    // Also before a login with "AuthLocal": a client must be able to protect its password.
    {"STARTTLS", kAfterHelo, false, &CSmtpConnection::DoStartTls},
    {"AUTH", kAfterHelo, false, &CSmtpConnection::DoAuth},
    {"AUTH=LOGIN", kAfterHelo, false, &CSmtpConnection::DoAuth},
    {"QUIT", kBeforeHelo, false, &CSmtpConnection::DoQuit},
    {"MAIL", kAfterHelo, true, &CSmtpConnection::DoMail},
    {"RCPT", kAfterHelo, true, &CSmtpConnection::DoRcpt},
    {"DATA", kAfterHelo, true, &CSmtpConnection::DoData},
    {"RSET", kAfterHelo, true, &CSmtpConnection::DoRset},
    {"VRFY", kAfterHelo, true, &CSmtpConnection::DoVrfy},
    {"HELP", kAfterHelo, true, &CSmtpConnection::DoHelp},
    {"NOOP", kAfterHelo, true, &CSmtpConnection::DoNoop},
};

const CSmtpConnection::Command CSmtpConnection::kUnknownCommand = {
    nullptr, kAfterHelo, true, &CSmtpConnection::DoUnknown};

CSmtpConnection::CSmtpConnection(CSessionThread* thread, const CSessionPackage& package)
    : CSessionConnection(thread, package),
      m_forwardRules(PatternBytes(package.forwardRules)),
      m_blockedSenders(PatternBytes(package.blockedSenders))
{
}

const CSmtpConnection::Command& CSmtpConnection::FindCommand(const QByteArray& verb)
{
    for (const Command& command : kCommands) {
        if (verb == command.verb)
            return command;
    }
    return kUnknownCommand;
}

void CSmtpConnection::ProcessCommand()
{
    if (m_commandQueue.isEmpty())
        return;
    // The AUTH states decode the line as it came, not the upper-cased verb.
    const QByteArray line = m_commandQueue.first();
    QByteArray verb, argument;
    PrepareCommand(&verb, &argument);

    // Lines end only at CR LF, so a CR or LF inside one is a bare one. Taken into the sender,
    // a recipient or the helo name it would start a line of its own in the spool file; a zero
    // byte would cut the text short wherever it is read as a C string.
    const bool malformed = line.contains('\r') || line.contains('\n') || line.contains('\0');
    if (IsInAuthExchange()) {
        ContinueAuth(line, malformed);
        return;
    }
    if (malformed) {
        SendReply(kSyntaxError);
        return;
    }
    const Command& command = FindCommand(verb);
    if (!command.states.Contains(m_state)) {
        SendReply(kBadSequence);
        return;
    }
    if (command.needsAuth && Package().authLocal && !m_client.authenticated) {
        SendReply("551 Client was not authenticated");
        return;
    }
    (this->*command.handler)(argument);
}

void CSmtpConnection::DoHelo(const QByteArray& argument)
{
    m_client.heloName = argument;
    m_state = State::Ready;
    SendReply("250 OK");
}

QString CSmtpConnection::CommandLogText(const QByteArray& verb, const QByteArray& argument) const
{
    // The lines of an AUTH exchange and an initial response carry the user name and the
    // password; Base64 hides neither.
    if (IsInAuthExchange())
        return QStringLiteral("****");
    const qsizetype blank = argument.indexOf(' ');
    if ((verb == "AUTH" || verb == "AUTH=LOGIN") && blank >= 0)
        return QString::fromLatin1(verb + ' ' + argument.left(blank) + " ****");
    return CSessionConnection::CommandLogText(verb, argument);
}

void CSmtpConnection::DoEhlo(const QByteArray& argument)
{
    m_client.heloName = argument;
    m_client.authenticated = false;
    m_state = State::Ready;
    QByteArray reply = "250-Supported extensions:\r\n";
    if (!IsLoginForbidden())
        reply += "250-AUTH PLAIN LOGIN\r\n";
    reply += "250-VRFY\r\n";
    if (IsTlsOffered())
        reply += "250-STARTTLS\r\n";
    reply += "250-PIPELINING\r\n250-8BITMIME\r\n";
    const qint64 limit = Package().maxMessageSize;
    reply += limit > 0 ? "250-SIZE " + QByteArray::number(limit) + "\r\n" : "250-SIZE\r\n";
    SendReply(reply + "250 OK");
}

void CSmtpConnection::DoStartTls(const QByteArray& argument)
{
    if (!argument.isEmpty()) {
        SendReply("501 Syntax error (no parameters allowed)");
        return;
    }
    if (IsTlsActive()) {
        SendReply(kBadSequence);
        return;
    }
    if (!StartTls("220 Ready to start TLS", "454 TLS not available due to temporary reason"))
        return;
    // RFC 3207 section 4.2: the client starts again from the greeting's state and says EHLO;
    // nothing it said or was granted before counts.
    m_state = State::Connected;
    m_client = Client();
    m_transaction.Reset();
}

void CSmtpConnection::DoAuth(const QByteArray& argument)
{
    // RFC 4954 section 4: once a client has authenticated, another AUTH is out of order.
    if (m_client.authenticated) {
        SendReply(kBadSequence);
        return;
    }
    if (IsLoginForbidden()) {
        SendReply("538 Encryption required for requested authentication mechanism");
        return;
    }
    // RFC 4954 section 4: "AUTH PLAIN <credentials>" and "AUTH LOGIN <user name>" carry their
    // first response on the command line.
    const qsizetype blank = argument.indexOf(' ');
    const QByteArray mechanism = (blank < 0 ? argument : argument.left(blank)).toUpper();
    const QByteArray initial = blank < 0 ? QByteArray() : argument.mid(blank + 1);
    if (!initial.isEmpty() && mechanism == "PLAIN") {
        FinishPlain(initial);
        return;
    }
    if (!initial.isEmpty() && mechanism == "LOGIN") {
        m_client.authUser = Base64Decode(initial);
        m_state = State::AuthLoginPassword;
        SendReply(kAskPassword);
        return;
    }
    // Every other mechanism name, and none at all, goes into the LOGIN exchange.
    m_state = argument.toUpper() == "PLAIN" ? State::AuthPlain : State::AuthLoginUser;
    SendReply(kAskUser);
}

void CSmtpConnection::ContinueAuth(const QByteArray& line, bool malformed)
{
    if (malformed) {
        m_client.authUser.clear();
        m_state = State::Ready;
        SendReply(kAuthFailed);
        return;
    }
    switch (m_state) {
    case State::AuthLoginUser:
        m_client.authUser = Base64Decode(line);
        m_state = State::AuthLoginPassword;
        SendReply(kAskPassword);
        break;
    case State::AuthLoginPassword:
        FinishAuth(m_client.authUser, Base64Decode(line));
        break;
    case State::AuthPlain:
        FinishPlain(line);
        break;
    default:
        break;
    }
}

void CSmtpConnection::FinishPlain(const QByteArray& base64)
{
    // RFC 4616: authorisation identity, user name and password, separated by zero bytes. A
    // missing field reads as empty; a further zero byte fails. The server acts for nobody but
    // the user who logs in, so an authorisation identity must be empty or that user.
    const QByteArray decoded = Base64Decode(base64);
    const QList<QByteArray> fields = decoded.split('\0');
    const QByteArray& identity = fields.value(0);
    const QByteArray user = fields.value(1);
    const bool actsForUser = identity.isEmpty()
        || QString::fromUtf8(identity).compare(QString::fromUtf8(user), Qt::CaseInsensitive) == 0;
    FinishAuth(user, fields.value(2), fields.size() <= 3 && actsForUser);
}

void CSmtpConnection::FinishAuth(const QByteArray& user, const QByteArray& password,
                                 bool acceptable)
{
    m_client.authUser = user;
    m_state = State::Ready;
    // A zero byte cannot be part of a user name or password (RFC 4616 section 2): such a login
    // fails instead of being cut short at it.
    const bool wellFormed = acceptable && !user.contains('\0') && !password.contains('\0');
    if (wellFormed && Host()->Authenticate(QString::fromUtf8(user), QString::fromUtf8(password))) {
        m_client.authenticated = true;
        SendReply("235 Authentication successful.");
    } else {
        ReplyToFailedLogin(kAuthFailed, kTooManyFailures);
    }
}

void CSmtpConnection::DoQuit(const QByteArray&)
{
    SendReply("221 Bye");
    EndSession();
}

void CSmtpConnection::DoMail(const QByteArray& argument)
{
    QByteArray sender, parameters;
    SplitMailArgument(AfterPrefix(argument, "FROM:"), &sender, &parameters);
    m_transaction.Reset();
    const QByteArray refusal = CheckMailParameters(parameters, Package().maxMessageSize);
    if (!refusal.isEmpty()) {
        SendReply(refusal);
        return;
    }
    if (IsBlockedSender(sender, m_blockedSenders)) {
        SendReply("550 Sender verify failed");
        return;
    }
    m_transaction.sender = sender;
    SendReply("250 OK");
}

void CSmtpConnection::DoRcpt(const QByteArray& argument)
{
    if (m_transaction.sender.isEmpty()) {
        SendReply("503 Need MAIL FROM: first");
        return;
    }
    if (m_transaction.recipients.size() >= kMaxRecipients) {
        SendReply("452 Too many recipients");
        return;
    }
    bool rewritten = false;
    const QByteArray recipient =
        FindForwardTarget(AfterPrefix(argument, "TO:"), m_forwardRules, &rewritten);
    if (rewritten)
        PostLog(QStringLiteral("Forwarding email to: ") + QString::fromUtf8(recipient));
    // Local delivery tells local from remote recipients by the same test.
    if (Package().authRemote && !m_client.authenticated
        && !IsLocalDomain(GetAddressDomain(recipient), Package().localDomains)) {
        SendReply("551 Client was not authenticated");
        return;
    }
    m_transaction.recipients.append(recipient);
    SendReply("250 OK");
}

void CSmtpConnection::DoData(const QByteArray&)
{
    if (m_transaction.sender.isEmpty()) {
        SendReply("503 Need MAIL command");
        return;
    }
    if (m_transaction.recipients.isEmpty()) {
        SendReply("503 Need RCPT command");
        return;
    }
    m_transaction.message.Begin(Host()->GetMailFolder());
    m_transaction.scanner.Reset();
    m_transaction.received = 0;
    m_transaction.tooBig = false;
    m_state = State::Data;
    SendReply("354 End with <CRLF>.<CRLF>");
}

void CSmtpConnection::ConsumeRaw(QByteArrayView bytes)
{
    // A long upload is activity: the idle check must not cut it off.
    TouchActivity();
    CMessageScanner& scanner = m_transaction.scanner;
    const qsizetype used = scanner.Scan(bytes);
    m_transaction.received += used;
    const qint64 limit = Package().maxMessageSize;
    if (limit > 0 && m_transaction.received > limit + kTerminatorSize)
        m_transaction.tooBig = true;
    // A message refused at its end need not be kept meanwhile.
    if (scanner.HasBareBreak() || m_transaction.tooBig)
        m_transaction.message.Discard();
    else
        m_transaction.message.Append(bytes.first(used));
    if (!scanner.AtEnd())
        return;
    FinishMessage();
    if (used < bytes.size() && !IsEnding())
        FeedLines(bytes.sliced(used));
}

void CSmtpConnection::FinishMessage()
{
    m_state = State::Ready;
    // Either way the text is forgotten here: Write and Discard both end it.
    if (m_transaction.scanner.HasBareBreak()) {
        m_transaction.message.Discard();
        SendReply("550 Bare CR, LF or NUL in message is not allowed");
        return;
    }
    if (m_transaction.tooBig) {
        m_transaction.message.Discard();
        SendReply(kMessageTooBig);
        return;
    }
    SpoolEnvelope envelope;
    envelope.sender = m_transaction.sender;
    envelope.recipients = m_transaction.recipients;
    envelope.heloName = m_client.heloName;
    envelope.clientAddress = ClientAddress();
    envelope.localDomains = Package().localDomains;
    envelope.serverId = Package().serverId;

    const QString id = CreateMessageId();
    QString path, error;
    if (!m_transaction.message.Write(Host()->GetMailFolder(), id, envelope, &path, &error)) {
        PostErrorLog(error);
        SendReply(kLocalError);
        return;
    }
    Host()->PostEvent(kEventIncomingMessage, path, 0);
    SendReplyF("250 OK: Queued as: %s", qPrintable(id));
}

void CSmtpConnection::DoRset(const QByteArray&)
{
    m_transaction.Reset();
    m_state = State::Ready;
    SendReply("250 OK");
}

void CSmtpConnection::DoVrfy(const QByteArray&)
{
    SendReply("252 Cannot VRFY user");
}

void CSmtpConnection::DoHelp(const QByteArray&)
{
    SendReply("214-This server supports the following commands:\r\n"
              "214 HELO EHLO RCPT DATA RSET MAIL QUIT VRFY HELP NOOP");
}

void CSmtpConnection::DoNoop(const QByteArray&)
{
    SendReply("250 OK");
}

void CSmtpConnection::DoUnknown(const QByteArray&)
{
    SendReply("500 Command not implemented.");
}

void CSmtpConnection::Transaction::Reset()
{
    sender.clear();
    recipients.clear();
    message.Discard();
    received = 0;
    tooBig = false;
}
