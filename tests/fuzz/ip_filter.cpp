// The IP filter on any mode, list and address, against a model of the match rules written here
// from their description, on plain standard strings:
// - mode 0 admits all, 1 admits what no entry matches, 2 only what an entry matches, any other
//   mode nothing;
// - an entry is cut at its first "|", "," or ";" and the rest again into start and end; an entry
//   without any of them is start and end at once, a rest without a second one leaves both empty;
// - a start with "*" matches by fields: each address field equals the pattern's field of the same
//   place, or that field is "*"; missing pattern fields are empty;
// - otherwise start <= address <= end, where a text of exactly four dot-separated fields stands
//   for "%03d" of each field's leading number (0 without one), and any other text for itself;
// - every field is taken without the white space around it.
#include "fuzz_support.h"

#include "base/ip_filter.h"

#include <climits>
#include <string>
#include <vector>

namespace {

const std::string kAlphabet = "0123456789.*|,; \t-+a";

std::string Text(FuzzedDataProvider& data, size_t max)
{
    std::string text = data.ConsumeRandomLengthString(max);
    for (char& c : text) {
        if (kAlphabet.find(c) == std::string::npos)
            c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
    }
    return text;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        fields.push_back(Trim(text.substr(start, dot == std::string::npos ? std::string::npos
                                                                             : dot - start)));
        if (dot == std::string::npos)
            return fields;
        start = dot + 1;
    }
}

// The leading decimal number of a field, as the C library reads it, kept within int.
long long LeadingNumber(const std::string& field)
{
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (field[i] - '0'), 1LL << 40);
    value = negative ? -value : value;
    return std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value));
}

std::string RangeKey(const std::string& text)
{
    const std::vector<std::string> fields = Fields(text);
    if (fields.size() != 4)
        return text;
    std::string key;
    for (const std::string& field : fields) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%03lld", LeadingNumber(field));
        key += buffer;
    }
    return key;
}

bool MatchesPattern(const std::string& pattern, const std::string& address)
{
    const std::vector<std::string> patternFields = Fields(pattern);
    const std::vector<std::string> addressFields = Fields(address);
    for (size_t i = 0; i < addressFields.size(); ++i) {
        const std::string field = i < patternFields.size() ? patternFields[i] : std::string();
        if (field != "*" && field != addressFields[i])
            return false;
    }
    return true;
}

bool Matches(const std::string& entry, const std::string& address)
{
    const size_t first = entry.find_first_of("|,;");
    std::string start;
    std::string end;
    if (first == std::string::npos) {
        start = end = entry;
    } else {
        const std::string rest = entry.substr(first + 1);
        const size_t second = rest.find_first_of("|,;");
        if (second != std::string::npos) {
            start = rest.substr(0, second);
            end = rest.substr(second + 1);
        }
    }
    if (start.find('*') != std::string::npos)
        return MatchesPattern(start, address);
    const std::string value = RangeKey(address);
    return value >= RangeKey(start) && value <= RangeKey(end);
}

bool Allowed(int mode, const std::vector<std::string>& list, const std::string& address)
{
    bool listed = false;
    for (const std::string& entry : list)
        listed = listed || Matches(entry, address);
    switch (mode) {
    case 0:
        return true;
    case 1:
        return !listed;
    case 2:
        return listed;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const int mode = data.ConsumeBool() ? data.ConsumeIntegralInRange(0, 2)
                                        : data.ConsumeIntegral<int>();
    std::string address;
    if (data.ConsumeBool()) {
        // The form a socket reports.
        for (int i = 0; i < 4; ++i)
            address += (i ? "." : "") + std::to_string(data.ConsumeIntegral<uint8_t>());
    } else {
        address = Text(data, 40);
    }
    std::vector<std::string> list;
    QStringList qlist;
    const int count = data.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        list.push_back(Text(data, 60));
        qlist.append(QString::fromStdString(list.back()));
    }

    const bool allowed = IsAddressAllowed(mode, qlist, QString::fromStdString(address));
    FUZZ_CHECK(allowed == Allowed(mode, list, address),
               QStringLiteral("mode %1, address \"%2\", list [%3]: %4")
                   .arg(mode)
                   .arg(QString::fromStdString(address), qlist.join(QStringLiteral("] [")),
                        allowed ? QStringLiteral("admitted") : QStringLiteral("refused")));
    return 0;
}
