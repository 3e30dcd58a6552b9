// The commands of any state: CAPABILITY, NOOP, LOGOUT, ID, and those that lead in: STARTTLS,
// LOGIN, AUTHENTICATE PLAIN (RFC 4616, with the initial response of RFC 4959), ENABLE.
#include "net/session_host.h"
#include "imap/imap_connection.h"
#include "imap/imap_writer.h"

namespace {
constexpr char kLoginDisabled[] = "NO [PRIVACYREQUIRED] Log in after STARTTLS";
constexpr char kLoginFailed[] = "NO [AUTHENTICATIONFAILED] Authentication failed";
constexpr char kTooManyFailures[] = "NO [AUTHENTICATIONFAILED] Too many failed logins";
} // namespace

QByteArray CImapConnection::Capabilities() const
{
    QByteArray list = "IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UNSELECT UIDPLUS";
    if (m_state != State::NotAuthenticated)
        return list;
    if (IsTlsOffered())
        list += " STARTTLS";
    // RFC 3501 section 6.2.3: LOGINDISABLED while a login would be refused.
    list += IsLoginForbidden() ? " LOGINDISABLED" : " AUTH=PLAIN";
    return list;
}

void CImapConnection::DoCapability(const SImapCommand& command)
{
    Untagged("CAPABILITY " + Capabilities());
    Tagged(command.tag, "OK CAPABILITY completed");
}

void CImapConnection::DoNoop(const SImapCommand& command)
{
    SendUpdates();
    Tagged(command.tag, "OK NOOP completed");
}

void CImapConnection::DoLogout(const SImapCommand& command)
{
    Untagged("BYE Larkspan Mail Server logging out");
    Tagged(command.tag, "OK LOGOUT completed");
    m_state = State::Logout;
    CloseSocket();
    EndSession();
}

void CImapConnection::DoId(const SImapCommand& command)
{
    // RFC 2971: the client's fields are taken as they come and not kept.
    if (command.args.size() != 1 || (!command.args[0].IsList() && command.args[0].Upper() != "NIL")) {
        Tagged(command.tag, "BAD ID takes a list or NIL");
        return;
    }
    Untagged("ID (\"name\" \"Larkspan Mail Server\")");
    Tagged(command.tag, "OK ID completed");
}

void CImapConnection::DoStartTls(const SImapCommand& command)
{
    if (!command.args.isEmpty()) {
        Tagged(command.tag, "BAD STARTTLS takes no arguments");
        return;
    }
    if (IsTlsActive()) {
        Tagged(command.tag, "BAD TLS is active already");
        return;
    }
    Flush();
    if (!StartTls(command.tag + " OK Begin TLS negotiation now", command.tag + " NO TLS not available"))
        return;
    // RFC 3501 section 6.2.1 and RFC 2595 section 3.1: what the client sent after STARTTLS in
    // plain text is dropped, and it asks for the capabilities again.
    m_reader.Reset();
}

void CImapConnection::DoLogin(const SImapCommand& command)
{
    if (IsLoginForbidden()) {
        Tagged(command.tag, kLoginDisabled);
        return;
    }
    if (command.args.size() != 2 || !command.args[0].IsAString() || !command.args[1].IsAString()) {
        Tagged(command.tag, "BAD LOGIN takes a user name and a password");
        return;
    }
    FinishLogin(command.tag, command.args[0].text, command.args[1].text);
}

void CImapConnection::DoAuthenticate(const SImapCommand& command)
{
    if (IsLoginForbidden()) {
        Tagged(command.tag, kLoginDisabled);
        return;
    }
    if (command.args.isEmpty() || command.args.size() > 2 || !command.args[0].IsAtom()) {
        Tagged(command.tag, "BAD AUTHENTICATE takes a mechanism");
        return;
    }
    if (command.args[0].Upper() != "PLAIN") {
        Tagged(command.tag, "NO Unsupported authentication mechanism");
        return;
    }
    m_saslTag = command.tag;
    if (command.args.size() == 2) {
        // SASL-IR (RFC 4959): "=" stands for an empty initial response.
        TakeSaslResponse(command.args[1].text);
        return;
    }
    Continuation("");
    Flush();
}

void CImapConnection::TakeSaslResponse(const QByteArray& line)
{
    const QByteArray tag = m_saslTag;
    m_saslTag.clear();
    PostLog(QStringLiteral("****"));
    if (line == "*") {
        Tagged(tag, "BAD Authentication cancelled");
        return;
    }
    const auto decoded = QByteArray::fromBase64Encoding(line == "=" ? QByteArray() : line,
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // "authzid NUL authcid NUL passwd"; an authorization identity other than the user is not
    // served.
    const QList<QByteArray> parts = decoded.decoded.split('\0');
    if (!decoded || parts.size() != 3 || (!parts[0].isEmpty() && parts[0] != parts[1])) {
        Tagged(tag, "BAD Invalid PLAIN response");
        return;
    }
    FinishLogin(tag, parts[1], parts[2]);
}

void CImapConnection::FinishLogin(const QByteArray& tag, const QByteArray& user, const QByteArray& password)
{
    if (user.contains('\0') || password.contains('\0')
        || !Host()->Authenticate(QString::fromUtf8(user), QString::fromUtf8(password))) {
        Flush();
        ReplyToFailedLogin(tag + ' ' + kLoginFailed, tag + ' ' + kTooManyFailures);
        return;
    }
    m_user = user;
    m_state = State::Authenticated;
    Tagged(tag, "OK [CAPABILITY " + Capabilities() + "] Logged in");
}

void CImapConnection::DoEnable(const SImapCommand& command)
{
    // No extension that ENABLE switches on is served yet; the empty answer says so (RFC 5161).
    if (command.args.isEmpty()) {
        Tagged(command.tag, "BAD ENABLE takes capability names");
        return;
    }
    Untagged("ENABLED");
    Tagged(command.tag, "OK ENABLE completed");
}
