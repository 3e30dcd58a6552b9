// Base64 decoding of AUTH credentials on any text, against a model written here from the
// lenient rules: only the 64 alphabet characters count, each gives six bits, the bits are
// taken eight at a time in order, and the bits of a final group of two or three characters
// that do not fill a byte are dropped (a single character gives nothing). Also: decoding the
// standard encoding of any bytes gives them back.
#include "fuzz_support.h"

#include "smtp/base64.h"

#include <string>

namespace {

const std::string kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

QByteArray Model(const QByteArray& text)
{
    QByteArray out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t value = kAlphabet.find(c);
        if (value == std::string::npos)
            continue;
        bits = (bits << 6) | unsigned(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const QByteArray decoded = Base64Decode(input);
    FUZZ_CHECK(decoded == Model(input), Escaped(input) + QStringLiteral(" decoded as ")
                                            + Escaped(decoded) + QStringLiteral(", not ")
                                            + Escaped(Model(input)));
    FUZZ_CHECK(Base64Decode(input.toBase64()) == input, Escaped(input));
    FUZZ_CHECK(Base64Decode(input.toBase64(QByteArray::OmitTrailingEquals)) == input, Escaped(input));
    return 0;
}
