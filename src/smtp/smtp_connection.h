// The SMTP session on its connection (RFC 5321 subset): HELO/EHLO, AUTH PLAIN and AUTH LOGIN,
// MAIL, RCPT, DATA with the message text kept in bounded memory or on disk, RSET, VRFY, HELP, NOOP and
// QUIT, dispatched through one command table (verb, states it is allowed in, whether "AuthLocal"
// applies, handler). Handlers decide the reply for a wrong state or argument first, then change
// the session.
//
// Connection state (helo name, authentication) lives for the whole session; transaction state
// (sender, recipients, message text) is what MAIL starts and MAIL or RSET clears.
//
// Addresses are kept as the client's bytes from the command line to the spool file.
//
// Thread use: created, used and destroyed on its session thread only.
#pragma once

#include "core/session_connection.h"
#include "smtp/incoming_message.h"
#include "smtp/message_scanner.h"

#include <QByteArray>
#include <QList>

class CSmtpConnection : public CSessionConnection
{
    Q_OBJECT
public:
    CSmtpConnection(CSessionThread* thread, const CSessionPackage& package);

    enum State {
        kConnected = 0,        // only HELO, EHLO, QUIT
        kReady = 1,            // commands
        kData = 2,             // message text
        kAuthLoginUser = 3,    // one Base64 line: the user name
        kAuthLoginPassword = 4,// one Base64 line: the password
        kAuthPlain = 5,        // one Base64 line: the PLAIN credentials
    };

protected:
    QByteArray Protocol() const override { return "SMTP"; }
    QByteArray Greeting() const override { return "220 Larkspan Mail Server"; }
    QByteArray TooManyUsersReply() const override { return "421 Service not available"; }
    QByteArray ForbiddenReply() const override { return "421 Service not available"; }
    void ProcessCommand() override;
    bool IsRawInput() const override { return m_state == kData; }
    void ConsumeRaw(QByteArrayView bytes) override;

private:
    struct Command;
    static const Command kCommands[];
    static const Command kUnknownCommand;
    static const Command& FindCommand(const QByteArray& verb);

    void OnHelo(const QByteArray& argument);
    void OnEhlo(const QByteArray& argument);
    void OnAuth(const QByteArray& argument);
    void OnQuit(const QByteArray& argument);
    void OnMail(const QByteArray& argument);
    void OnRcpt(const QByteArray& argument);
    void OnData(const QByteArray& argument);
    void OnRset(const QByteArray& argument);
    void OnVrfy(const QByteArray& argument);
    void OnHelp(const QByteArray& argument);
    void OnNoop(const QByteArray& argument);
    void OnUnknown(const QByteArray& argument);

    // A line of an AUTH exchange (states 3 to 5). `malformed` when it held a bare CR or LF.
    void ContinueAuth(const QByteArray& line, bool malformed);
    // Checks the PLAIN credentials (authorisation identity, user, password, zero-separated).
    void FinishPlain(const QByteArray& base64);
    // Checks user and password, ends the exchange and replies.
    void FinishAuth(const QByteArray& user, const QByteArray& password);
    // The end of the data phase: files the message (or refuses it) and replies.
    void FinishMessage();
    void ClearTransaction();

    // Connection state.
    State m_state = kConnected;
    bool m_authenticated = false;
    QByteArray m_authUser;
    QByteArray m_heloName;

    // The package's lists as the address rules compare them (their UTF-8 bytes).
    const QList<QByteArray> m_forwardRules;
    const QList<QByteArray> m_blockedSenders;

    // Transaction state.
    QByteArray m_sender;
    QList<QByteArray> m_recipients;
    CIncomingMessage m_message;
    CMessageScanner m_scanner;
};
