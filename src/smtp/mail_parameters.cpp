/*
 * Separates the reverse path from the MAIL FROM parameters, then checks each parameter and returns
 * the first refusal reply, or an empty array when all pass.
 */
#include "smtp/mail_parameters.h"

#include <QList>

namespace {
constexpr char kNotRecognized[] = "555 MAIL FROM/RCPT TO parameters not recognized or not implemented";
constexpr char kSyntaxError[] = "501 Syntax error in parameters or arguments";

bool IsDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}
} // namespace

void SplitMailArgument(const QByteArray& text, QByteArray* path, QByteArray* parameters)
{
    const QByteArray trimmed = text.trimmed();
    qsizetype end = -1;
    // In "<a b@c> SIZE=1" the path ends after ">", so a blank inside the brackets stays in the
    // path; without ">" or without a blank, the whole text is the path.
    if (trimmed.startsWith('<')) {
        end = trimmed.indexOf('>');
        if (end >= 0)
            ++end;
    } else {
        end = trimmed.indexOf(' ');
    }
    if (end < 0)
        end = trimmed.size();
    // "a@b.test<TAB> SIZE=1": the blank ends the path, the tab before it is not part of it.
    *path = trimmed.left(end).trimmed();
    *parameters = trimmed.mid(end).trimmed();
}

QByteArray CheckMailParameters(const QByteArray& parameters, qint64 maxMessageSize)
{
    // Repeated blanks give empty pieces, which are skipped; checking stops at the first refusal,
    // so later parameters are not looked at.
    for (const QByteArray& parameter : parameters.split(' ')) {
        if (parameter.isEmpty())
            continue;
        const qsizetype equals = parameter.indexOf('=');
        const QByteArray key = (equals < 0 ? parameter : parameter.left(equals)).toUpper();
        const QByteArray value = equals < 0 ? QByteArray() : parameter.mid(equals + 1);
        if (key == "SIZE") {
            if (!IsDigits(value))
                return kSyntaxError;
            // A number too long to read is larger than any limit.
            bool fits = false;
            const qulonglong size = value.toULongLong(&fits);
            // With a limit of 1000, SIZE=1000 passes and SIZE=1001 gets 552; with a limit of 0,
            // any digits pass.
            if (maxMessageSize > 0 && (!fits || size > qulonglong(maxMessageSize)))
                return kMessageTooBig;
        } else if (key == "BODY") {
            const QByteArray body = value.toUpper();
            // The value is upper-cased first, so "body=8bitmime" passes; "BODY" without "=" has an
            // empty value and is refused.
            if (body != "7BIT" && body != "8BITMIME")
                return kNotRecognized;
        } else {
            return kNotRecognized;
        }
    }
    return QByteArray();
}
