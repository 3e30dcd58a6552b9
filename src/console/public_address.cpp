/*
 * Parses dotted IPv4 text into a 32-bit value by hand, tests it against a fixed table of network
 * blocks, and finds an address in web page text. ExtractIpFromHtml first blanks all markup and
 * white space. It then hands each remaining word to AddressAtStartOf, which trims leading brackets
 * and a final full stop and confirms the rest with ParseDottedAddress.
 */
#include "console/public_address.h"

namespace {

// A block given as its first address and the number of leading bits every address inside it
// shares.
struct SRange
{
    quint32 network;
    int prefix;
};

// Packs four octets with the first one highest: Address(10, 0, 0, 1) is 0x0A000001.
constexpr quint32 Address(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// RFC 6890's special-purpose blocks that are not globally reachable, and the multicast and
// reserved blocks above them.
constexpr SRange kNonInternet[] = {
    {Address(0, 0, 0, 0), 8},       {Address(10, 0, 0, 0), 8},     {Address(100, 64, 0, 0), 10},
    {Address(127, 0, 0, 0), 8},     {Address(169, 254, 0, 0), 16}, {Address(172, 16, 0, 0), 12},
    {Address(192, 0, 0, 0), 24},    {Address(192, 0, 2, 0), 24},   {Address(192, 168, 0, 0), 16},
    {Address(198, 18, 0, 0), 15},   {Address(198, 51, 100, 0), 24}, {Address(203, 0, 113, 0), 24},
    {Address(224, 0, 0, 0), 4},     {Address(240, 0, 0, 0), 4},
};

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The page with every markup tag and every kind of white space turned into a blank.
QString Blanked(const QString& page)
{
    QString text = page;
    bool inTag = false;
    for (QChar& c : text) {
        if (c == u'<')
            inTag = true;
        const bool blank = inTag || c.isSpace() || c == u'\0';
        if (c == u'>')
            inTag = false;
        if (blank)
            c = u' ';
    }
    return text;
}

// The dotted address a word begins with, or empty.
QString AddressAtStartOf(QStringView word)
{
    while (!word.isEmpty() && word.front() == u'[')
        word = word.mid(1);
    qsizetype end = 0;
    while (end < word.size() && (IsDigit(word[end]) || word[end] == u'.'))
        ++end;
    QStringView candidate = word.left(end);
    // "Your address is 1.2.3.4." ends a sentence.
    if (candidate.endsWith(u'.'))
        candidate.chop(1);
    const QString text = candidate.toString();
    return ParseDottedAddress(text) ? text : QString();
}

} // namespace

std::optional<quint32> ParseDottedAddress(const QString& text)
{
    const QList<QStringView> parts = QStringView(text).split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (QStringView part : parts) {
        // One to three digits per part, so "0001" and an empty part fail here before any digit is
        // read.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int number = 0;
        for (QChar c : part) {
            if (!IsDigit(c))
                return std::nullopt;
            number = number * 10 + (c.unicode() - u'0');
        }
        // Three digits reach at most 999, so the sum cannot overflow; a part over 255 rejects the
        // whole address.
        if (number > 255)
            return std::nullopt;
        value = (value << 8) | quint32(number);
    }
    return value;
}

bool IsNonInternetAddress(const QString& text)
{
    const std::optional<quint32> value = ParseDottedAddress(text);
    if (!value)
        return true;
    for (const SRange& range : kNonInternet) {
        const quint32 mask = ~quint32(0) << (32 - range.prefix);
        if ((*value & mask) == range.network)
            return true;
    }
    return false;
}

QString FirstInternetAddress(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        if (!IsNonInternetAddress(address))
            return address;
    }
    return QString();
}

QString ExtractIpFromHtml(const QString& page)
{
    const QString text = Blanked(page);
    // Blanked has already turned every kind of white space into a blank, so splitting on the blank
    // alone finds every word; the first word that yields an address wins.
    for (QStringView word : QStringView(text).split(u' ', Qt::SkipEmptyParts)) {
        if (const QString address = AddressAtStartOf(word); !address.isEmpty())
            return address;
    }
    return QString();
}
