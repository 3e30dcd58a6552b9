/*
 * Sends one message to an rspamd server as a plain HTTP/1.0 POST and turns its JSON answer into a
 * verdict. AskRspamd builds the request line and headers from the SSpamRequest and writes them
 * with the message, all under one deadline. It then reads until the server closes, checks the
 * status line and hands the body to ReadRspamdAnswer. ReadRspamdAnswer maps rspamd's action word
 * to an EAction and, for Junk, prepares the X-Spam lines. Every failure comes back as an Unchecked
 * verdict whose error says why.
 */
#include "mailauth/rspamd_client.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

namespace {

// A request header's value on one line.
QByteArray HeaderValue(const QByteArray& value)
{
    // Turning CR and LF into spaces keeps a HELO, sender or recipient value from ending its header
    // line early and starting a header of its own.
    QByteArray out;
    for (char c : value)
        out += (c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

// Every failure path comes through here, so action keeps its default Unchecked and only error
// carries the reason.
SSpamVerdict Unchecked(const QByteArray& error)
{
    SSpamVerdict verdict;
    verdict.error = error;
    return verdict;
}

}  // namespace

SSpamVerdict ReadRspamdAnswer(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Only a JSON object is read; malformed text, and also a well-formed array or scalar, is
    // refused.
    if (!document.isObject())
        return Unchecked("an answer that is not JSON: " + parseError.errorString().toLatin1());
    const QJsonObject answer = document.object();
    SSpamVerdict verdict;
    // Missing fields read as empty text and zero scores, so a body without an action ends in the
    // unknown-action branch below.
    verdict.actionText = answer.value("action").toString().toLatin1();
    verdict.score = answer.value("score").toDouble();
    verdict.required = answer.value("required_score").toDouble();
    // The comparison ignores case, while actionText keeps rspamd's own spelling for the header
    // line and the error text.
    const QByteArray action = verdict.actionText.toLower();
    if (action == "reject")
        verdict.action = SSpamVerdict::EAction::Reject;
    else if (action == "soft reject" || action == "greylist")
        verdict.action = SSpamVerdict::EAction::SoftReject;
    else if (action == "add header" || action == "rewrite subject")
        verdict.action = SSpamVerdict::EAction::Junk;
    else if (action == "no action")
        verdict.action = SSpamVerdict::EAction::Pass;
    else
        return Unchecked("an answer without a known action (\"" + verdict.actionText + "\")");
    if (verdict.action == SSpamVerdict::EAction::Junk) {
        verdict.headers = "X-Spam-Flag: YES\r\nX-Spam-Score: " + QByteArray::number(verdict.score, 'f', 2)
                          + " / " + QByteArray::number(verdict.required, 'f', 2)
                          + "\r\nX-Spam-Action: " + verdict.actionText + "\r\n";
    }
    return verdict;
}

SSpamVerdict AskRspamd(const QString& baseUrl, const SSpamRequest& request, int timeoutMs)
{
    const QUrl url(baseUrl);
    // Only http URLs that name a host are taken, since the request is written straight to a TCP
    // socket.
    if (!url.isValid() || url.scheme() != u"http" || url.host().isEmpty())
        return Unchecked("not an http:// address: " + baseUrl.toLatin1());
    // One deadline bounds connect, write and read together; each wait gets only what is left of
    // it.
    QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return Unchecked("cannot connect: " + socket.errorString().toLatin1());

    QByteArray path = url.path().toLatin1();
    while (path.endsWith('/'))
        path.chop(1);
    QByteArray head = "POST " + path + "/checkv2 HTTP/1.0\r\n";
    head += "Host: " + url.host().toLatin1() + "\r\n";
    head += "IP: " + request.client.toString().toLatin1() + "\r\n";
    head += "Helo: " + HeaderValue(request.helo) + "\r\n";
    head += "From: " + HeaderValue(request.mailFrom) + "\r\n";
    for (const QByteArray& recipient : request.recipients)
        head += "Rcpt: " + HeaderValue(recipient) + "\r\n";
    head += "Content-Length: " + QByteArray::number(request.message.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket.write(head);
    socket.write(request.message);
    // All bytes must be written before reading starts; an expired deadline or a failed wait ends
    // the exchange as unchecked.
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return Unchecked("no answer in time");
    }
    // HTTP/1.0 with Connection: close: the answer ends where the connection does.
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired())
            return Unchecked("no answer in time");
        // A failed wait here can mean the server has closed, so the loop stops and uses what
        // already arrived instead of failing.
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        answer += socket.readAll();
        // The 4 MiB cap keeps an endless answer from growing without bound.
        if (answer.size() > 4 * 1024 * 1024)
            return Unchecked("an answer too long");
    }
    // Collects bytes that arrived together with the close.
    answer += socket.readAll();
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/") || end < 0)
        return Unchecked(answer.isEmpty() ? QByteArray("no answer in time") : QByteArray("an answer that is not HTTP"));
    const QByteArray status = answer.left(answer.indexOf("\r\n"));
    // The status line itself becomes the error text when it carries no 200.
    if (!status.contains(" 200"))
        return Unchecked("the answer " + status);
    return ReadRspamdAnswer(answer.mid(end + 4));
}
