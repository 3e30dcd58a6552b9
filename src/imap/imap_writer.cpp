/*
 * Formats values into IMAP response syntax as plain byte strings. No function holds state.
 * ImapString falls back on ImapLiteralHead when text cannot be quoted, and ImapList joins items
 * that the caller has already formatted.
 */
#include "imap/imap_writer.h"

#include <QTimeZone>

#include <cstdio>

namespace {
// Longer strings go as literals: a quoted string must be read to its end before a client knows
// how long it is.
constexpr qsizetype kMaxQuoted = 1024;
} // namespace

QByteArray ImapString(QByteArrayView text)
{
    // Any zero, CR, LF or 8-bit byte, or more than kMaxQuoted bytes, forces a literal; the UTF-8
    // "Grüße" (7 bytes) goes out as "{7}" CR LF and the bytes.
    bool quotable = text.size() <= kMaxQuoted;
    for (qsizetype i = 0; quotable && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        quotable = c != 0 && c != '\r' && c != '\n' && c < 0x80;
    }
    if (!quotable)
        return ImapLiteralHead(text.size()) + text.toByteArray();
    QByteArray quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        // Only the quote and the backslash need escaping inside a quoted string: a"b is sent as
        // "a\"b".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

QByteArray ImapNString(const QByteArray& text)
{
    return text.isNull() ? QByteArray("NIL") : ImapString(text);
}

// The items are joined as given; quoting them is the caller's part.
QByteArray ImapList(const QList<QByteArray>& items)
{
    QByteArray list = "(";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            list += ' ';
        list += items[i];
    }
    return list + ')';
}

QByteArray ImapDateTime(const QDateTime& time)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The time is shown in the server's local zone with its offset.
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    // The offset in minutes, written as hours and minutes: -330 gives "-0530", and 60 gives
    // "+0100".
    const int offset = local.offsetFromUtc() / 60;
    const int absolute = offset < 0 ? -offset : offset;
    // A four-digit year makes the text 28 characters plus the terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "\"%02d-%s-%04d %02d:%02d:%02d %c%02d%02d\"", date.day(),
                  kMonths[date.month() - 1], date.year(), clock.hour(), clock.minute(),
                  clock.second(), offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

QByteArray ImapLiteralHead(qint64 size)
{
    return '{' + QByteArray::number(size) + "}\r\n";
}
