/*
 * Reads and writes a message's retry state as "Key: value" lines. SaveQueueState builds the whole
 * text and writes it through a ".new" file beside the target. AppendQueueStateDone adds one
 * "Done:" line to the end of the file as it stands. LoadQueueState parses whatever lines are
 * present, so "Done:" lines appended after a save are read together with those the save wrote.
 * Times are written as UTC ISO text and read back as UTC.
 */
#include "relay/queue_state.h"

#include "accounts/durable_file.h"

#include <QFile>

namespace {
const QByteArray kArrival = "Arrival";
const QByteArray kSender = "Sender";
const QByteArray kRecipient = "Recipient";
const QByteArray kTries = "Tries";
const QByteArray kNextTry = "Next-Try";
const QByteArray kLastError = "Last-Error";
const QByteArray kDelayWarned = "Delay-Warned";
const QByteArray kDone = "Done";

QByteArray Line(const QByteArray& key, const QString& value)
{
    // A value is one line: a line break inside it would start a line of its own.
    QByteArray text = value.toUtf8();
    // "451\r\nx" becomes "451  x", with two spaces, so the value stays one line.
    text.replace('\r', ' ').replace('\n', ' ');
    return key + ": " + text + "\r\n";
}

QString TimeText(const QDateTime& utc)
{
    // Converted to UTC before formatting, so the text carries the UTC form whatever zone the time
    // was given in.
    return utc.toUTC().toString(Qt::ISODate);
}

QDateTime ParseTime(const QByteArray& text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    // Unparsable text gives an invalid time; for Next-Try that reads as due at once.
    return time.isValid() ? time.toUTC() : QDateTime();
}
} // namespace

QString QueueStateFolder(const QString& queueFolder)
{
    return queueFolder + QStringLiteral("/state");
}

bool LoadQueueState(const QString& path, SQueueState* state)
{
    *state = SQueueState();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    // Splitting on LF leaves an empty last piece after a final CR LF; it has no colon and is
    // skipped.
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A line with no colon (-1) or with nothing before it (0) is skipped. Keys are compared
        // exactly, so letter case matters.
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A repeated single-value key keeps its last value, while Recipient and Done lines
        // accumulate. A non-numeric Tries reads as 0, and Delay-Warned counts only when its value
        // is exactly "yes".
        if (key == kArrival)
            state->arrival = ParseTime(value);
        else if (key == kSender)
            state->sender = QString::fromUtf8(value);
        else if (key == kRecipient)
            state->recipients.append(QString::fromUtf8(value));
        else if (key == kTries)
            state->tries = value.toInt();
        else if (key == kNextTry)
            state->nextTry = ParseTime(value);
        else if (key == kLastError)
            state->lastError = QString::fromUtf8(value);
        else if (key == kDelayWarned)
            state->delayWarned = value == "yes";
        else if (key == kDone)
            state->done.append(QString::fromUtf8(value));
    }
    return true;
}

bool SaveQueueState(const QString& path, const SQueueState& state, QString* error)
{
    QByteArray text;
    // Arrival and Next-Try are left out when invalid, Last-Error when empty and Delay-Warned when
    // false, and reading fills the defaults back in; Sender and Tries are always written.
    if (state.arrival.isValid())
        text += Line(kArrival, TimeText(state.arrival));
    text += Line(kSender, state.sender);
    for (const QString& recipient : state.recipients)
        text += Line(kRecipient, recipient);
    text += Line(kTries, QString::number(state.tries));
    if (state.nextTry.isValid())
        text += Line(kNextTry, TimeText(state.nextTry));
    if (!state.lastError.isEmpty())
        text += Line(kLastError, state.lastError);
    if (state.delayWarned)
        text += Line(kDelayWarned, QStringLiteral("yes"));
    for (const QString& recipient : state.done)
        text += Line(kDone, recipient);

    return WriteFileDurably(path + QLatin1String(kStateTempSuffix), path, text, error);
}

bool AppendQueueStateDone(const QString& path, const QString& recipient, QString* error)
{
    QFile file(path);
    // Append mode creates a missing file with kMessageFileMode, and an existing file keeps all of
    // its lines.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kMessageFileMode)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray line = Line(kDone, recipient);
    // Unbuffered in effect: one write of the whole line, so a line is there whole or not at all.
    if (file.write(line) != line.size() || !file.flush()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
