// The SMTP session on its connection (RFC 5321 subset): HELO/EHLO, STARTTLS (RFC 3207), AUTH
// PLAIN and AUTH LOGIN, MAIL with SIZE and BODY, RCPT, DATA with the message text kept in
// bounded memory or on disk, RSET, VRFY, HELP, NOOP and QUIT, dispatched through one command
// table (verb, states it is allowed in, whether
// "AuthLocal" applies, handler). Handlers decide the reply for a wrong state or argument first,
// then change the session.
//
// Connection state (helo name, authentication) lives for the whole session; transaction state
// (sender, recipients, message text) is what MAIL starts and MAIL or RSET clears.
//
// Addresses are kept as the client's bytes from the command line to the spool file.
//
// Thread use: created, used and destroyed on its session thread only.
#pragma once

#include "net/session_connection.h"
#include "net/state_set.h"
#include "smtp/incoming_message.h"
#include "smtp/message_scanner.h"

#include <QByteArray>
#include <QList>

class CSmtpConnection : public CSessionConnection
{
    Q_OBJECT
public:
    CSmtpConnection(CSessionThread* thread, const CSessionPackage& package);

    // What a connection refused at accept is told before it is closed (RFC 5321 3.8).
    static SRefusalReplies Refusals()
    {
        return {"421 Service not available", "421 Service not available",
                "421 Too many failed logins from your address, try again later"};
    }

    enum class State {
        Connected,           // after the greeting: only HELO, EHLO, QUIT
        Ready,               // commands
        Data,                // message text
        AuthLoginUser,       // one Base64 line: the user name
        AuthLoginPassword,   // one Base64 line: the password
        AuthPlain,           // one Base64 line: the PLAIN credentials
    };

protected:
    QByteArray Protocol() const override { return "SMTP"; }
    QByteArray Greeting() const override { return "220 Larkspan Mail Server"; }
    void ProcessCommand() override;
    QString CommandLogText(const QByteArray& verb, const QByteArray& argument) const override;
    bool IsRawInput() const override { return m_state == State::Data; }
    void ConsumeRaw(QByteArrayView bytes) override;

private:
    struct Command;
    static const Command kCommands[];
    static const Command kUnknownCommand;
    static const Command& FindCommand(const QByteArray& verb);

    // Command handlers, one per verb of the table.
    void DoHelo(const QByteArray& argument);
    void DoEhlo(const QByteArray& argument);
    void DoStartTls(const QByteArray& argument);
    void DoAuth(const QByteArray& argument);
    void DoQuit(const QByteArray& argument);
    void DoMail(const QByteArray& argument);
    void DoRcpt(const QByteArray& argument);
    void DoData(const QByteArray& argument);
    void DoRset(const QByteArray& argument);
    void DoVrfy(const QByteArray& argument);
    void DoHelp(const QByteArray& argument);
    void DoNoop(const QByteArray& argument);
    void DoUnknown(const QByteArray& argument);

    // A line of an AUTH exchange. `malformed` when it held a bare CR or LF.
    void ContinueAuth(const QByteArray& line, bool malformed);
    // Checks the PLAIN credentials (authorisation identity, user, password, zero-separated).
    void FinishPlain(const QByteArray& base64);
    // Checks user and password, ends the exchange and replies; `acceptable` false fails the
    // login whatever the account says.
    void FinishAuth(const QByteArray& user, const QByteArray& password, bool acceptable = true);
    // The end of the data phase: files the message (or refuses it) and replies.
    void FinishMessage();
    bool IsInAuthExchange() const
    {
        return m_state == State::AuthLoginUser || m_state == State::AuthLoginPassword
            || m_state == State::AuthPlain;
    }

    // What HELO, EHLO and AUTH establish; it lasts until the session ends.
    struct Client
    {
        QByteArray heloName;          // argument of the last HELO or EHLO, as given
        bool authenticated = false;   // set by a successful AUTH, cleared by EHLO
        QByteArray authUser;          // the user name of the last AUTH exchange
    };

    // What MAIL starts. MAIL and RSET forget all of it; the end of the data forgets the text
    // only, so that sender and recipients stay until the next MAIL or RSET.
    struct Transaction
    {
        QByteArray sender;              // as received after "FROM:"; empty before MAIL
        QList<QByteArray> recipients;   // as recorded (forward rules applied), in RCPT order
        CIncomingMessage message;       // the text of the data phase
        CMessageScanner scanner;        // finds the end of that text
        qint64 received = 0;            // bytes of the data phase so far, terminator included
        bool tooBig = false;            // past "MaxMessageSize": read to its end, not kept

        void Reset();
    };

    // The package's lists as the address rules compare them (their UTF-8 bytes).
    const QList<QByteArray> m_forwardRules;
    const QList<QByteArray> m_blockedSenders;

    State m_state = State::Connected;
    Client m_client;
    Transaction m_transaction;
};
