/*
 * Decodes base64 text by folding each alphabet character into a group, six bits at a time, and
 * emitting three bytes whenever four characters have filled it.
 */
#include "smtp/base64.h"

namespace {
int SextetOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

QByteArray Base64Decode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4 + 2);
    quint32 group = 0;
    int count = 0;
    for (const char c : text) {
        const int sextet = SextetOf(c);
        if (sextet < 0)
            continue;
        group = (group << 6) | static_cast<quint32>(sextet);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>(group >> 8);
            out += static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    // Leftover bits: two characters hold 12 bits, one byte ("TQ" gives 19 and 16, group 1232, and
    // 1232 >> 4 = 77, "M"); three hold 18 bits, two bytes.
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>(group >> 2);
    }
    return out;
}
