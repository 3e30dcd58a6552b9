// The spam filter: one message sent to rspamd's HTTP protocol (POST /checkv2, with the
// client's address, HELO, sender and recipients as request headers) and its action read from
// the JSON answer. A filter that cannot be reached or does not answer in time leaves the
// message unchecked; the caller lets it through with a warning line.
//
// Thread use: a blocking call on the caller's thread (an SMTP session's); no shared state.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

struct SSpamRequest
{
    QHostAddress client;
    QByteArray helo;
    QByteArray mailFrom;            // without <>
    QList<QByteArray> recipients;   // without <>
    QByteArray message;             // the message as stored (header and body)
};

struct SSpamVerdict
{
    enum class EAction { Unchecked, Pass, Reject, SoftReject, Junk };
    EAction action = EAction::Unchecked;
    QByteArray actionText;   // rspamd's own word ("add header")
    double score = 0;
    double required = 0;
    QByteArray error;        // why it is Unchecked
    // X-Spam-Flag, X-Spam-Score, X-Spam-Action for Junk, each with CR LF.
    QByteArray headers;
};

// Asks rspamd at `baseUrl` ("http://127.0.0.1:11333"); `timeoutMs` bounds the whole exchange.
SSpamVerdict AskRspamd(const QString& baseUrl, const SSpamRequest& request, int timeoutMs);

// Reads the answer's JSON body (tests).
SSpamVerdict ReadRspamdAnswer(const QByteArray& json);
