// What follows "MAIL FROM:": the split into reverse path and parameters, and the verdict on the
// parameters, against a model written here from their description. The first byte of an input
// chooses the server's message size limit; the rest is the text after "MAIL FROM:".
//
// The model: the text without white space at its ends; a path that starts with "<" ends after
// the first ">" (or with the text), any other at the first blank; both the path and the rest,
// the parameters, come without white space at their ends. The
// parameters, separated by blanks (more than one in a row count as one), are taken in order and
// the first that fails decides: the key is what comes before the first "=" (all of it without
// one), in any letter case; "SIZE" needs one or more digits and is refused as too big when
// there is a limit and the number (compared as digits, however long) is above it; "BODY" takes
// "7BIT" or "8BITMIME" in any letter case; every other key is not recognised.
#include "fuzz_support.h"

#include "smtp/mail_parameters.h"

#include <QList>

#include <algorithm>

namespace {

constexpr char kTooBig[] = "552 Message size exceeds fixed maximum message size";
constexpr char kUnknown[] = "555 MAIL FROM/RCPT TO parameters not recognized or not implemented";
constexpr char kSyntax[] = "501 Syntax error in parameters or arguments";

const qint64 kLimits[] = {0, 1, 1000, 10485760, 2147483647, 9223372036854775807LL};

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray Stripped(const QByteArray& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && IsWhite(text[begin]))
        ++begin;
    while (end > begin && IsWhite(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// a > b for decimal digit strings of any length.
bool Greater(QByteArray a, QByteArray b)
{
    while (a.size() > 1 && a[0] == '0')
        a.remove(0, 1);
    while (b.size() > 1 && b[0] == '0')
        b.remove(0, 1);
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

QByteArray ModelVerdict(const QByteArray& parameters, qint64 limit)
{
    QByteArray word;
    QList<QByteArray> words;
    for (const char c : parameters + ' ') {
        if (c != ' ') {
            word += c;
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    for (const QByteArray& w : words) {
        const qsizetype equals = w.indexOf('=');
        const QByteArray key = (equals < 0 ? w : w.left(equals)).toUpper();
        const QByteArray value = equals < 0 ? QByteArray() : w.mid(equals + 1);
        if (key == "SIZE") {
            const bool digits = !value.isEmpty()
                && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits)
                return kSyntax;
            if (limit > 0 && Greater(value, QByteArray::number(limit)))
                return kTooBig;
        } else if (key == "BODY") {
            const QByteArray body = value.toUpper();
            if (body != "7BIT" && body != "8BITMIME")
                return kUnknown;
        } else {
            return kUnknown;
        }
    }
    return QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const qint64 limit = kLimits[bytes[0] % (sizeof kLimits / sizeof kLimits[0])];
    const QByteArray text(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));

    QByteArray path, parameters;
    SplitMailArgument(text, &path, &parameters);
    const QByteArray whole = Stripped(text);
    const qsizetype close = whole.indexOf('>');
    const qsizetype blank = whole.indexOf(' ');
    const qsizetype end = whole.startsWith('<') ? (close < 0 ? whole.size() : close + 1)
                                                : (blank < 0 ? whole.size() : blank);
    const QByteArray expectedPath = Stripped(whole.left(end));
    const QByteArray expectedParameters = Stripped(whole.mid(end));
    FUZZ_CHECK(path == expectedPath && parameters == expectedParameters,
               QStringLiteral("\"%1\" split into \"%2\" and \"%3\", expected \"%4\" and \"%5\"")
                   .arg(Escaped(text), Escaped(path), Escaped(parameters), Escaped(expectedPath),
                        Escaped(expectedParameters)));
    FUZZ_CHECK(path == Stripped(path) && whole.startsWith(path), Escaped(path));

    const QByteArray verdict = CheckMailParameters(parameters, limit);
    const QByteArray expected = ModelVerdict(parameters, limit);
    FUZZ_CHECK(verdict == expected, QStringLiteral("\"%1\" with limit %2: \"%3\", expected \"%4\"")
                                        .arg(Escaped(parameters)).arg(limit)
                                        .arg(QString::fromLatin1(verdict), QString::fromLatin1(expected)));
    return 0;
}
