// The checks of mail from an unauthenticated client outside the trusted networks, as one SMTP
// session runs them: the block lists and greylisting at each RCPT, SPF, DKIM, DMARC and the
// spam filter at the end of the data. Each answers with the reply to give (empty: go on) and
// the lines to log; nothing here touches the socket or the spool.
//
// DNS trouble never refuses a message for good and never loses one: the checks give
// temperror and the message is taken, unless "DeferOnDnsError" asks for a 451.
//
// Thread use: one object per SMTP session, on its thread; the resolver is its own.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <memory>

class IDnsResolver;
struct SCheckSetup;

class CIncomingChecks
{
public:
    explicit CIncomingChecks(std::shared_ptr<const SCheckSetup> setup);
    ~CIncomingChecks();

    // True when mail from `client` is checked (a setup is given, the client did not log in
    // and is outside the trusted networks).
    bool Applies(const QHostAddress& client, bool authenticated) const;
    // Our host name, which forged Authentication-Results fields claim.
    QByteArray HostName() const;

    // The block lists (asked once per session) and greylisting for one recipient. Returns the
    // refusal ("554 5.7.1 ...", "451 4.7.1 ...") or an empty text.
    QByteArray CheckRecipient(const QHostAddress& client, const QByteArray& sender,
                              const QByteArray& recipient, qint64 nowSeconds, QStringList* log);

    struct SMessageResult
    {
        QByteArray reply;      // empty: take the message
        QByteArray headers;    // Authentication-Results (and X-Spam-*), each with CR LF
        bool junk = false;     // into the recipients' Junk folders
    };
    // The end-of-data checks. `header` is the message's header section, `text` its whole
    // data-phase text (for DKIM and the spam filter; may be empty when it could not be read).
    SMessageResult CheckMessage(const QHostAddress& client, const QByteArray& helo,
                                const QByteArray& sender, const QList<QByteArray>& recipients,
                                const QByteArray& header, const QByteArray& text,
                                qint64 nowSeconds, QStringList* log);

private:
    IDnsResolver* Resolver();
    void AskSpamFilter(const QHostAddress& client, const QByteArray& helo, const QByteArray& mailFrom,
                       const QList<QByteArray>& recipients, const QByteArray& message,
                       SMessageResult* result, QStringList* log);

    std::shared_ptr<const SCheckSetup> m_setup;
    std::unique_ptr<IDnsResolver> m_resolver;
    bool m_blockListAsked = false;
    QByteArray m_blockListRefusal;
};
