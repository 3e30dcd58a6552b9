// The text of an IP-echo page, which comes from whoever answers the request: the address found
// in it against a model of the rule written here from its description. The page is cut into
// words at white space (a zero byte among it) and at markup tags ("<" up to the next ">"); the
// address is the first word that begins, after any number of "[", with four numbers of one to
// three digits and at most 255, joined by single dots, followed by at most one dot and then
// neither a digit nor a dot. The model matches words with a regular expression instead of
// walking them.
#include "fuzz_support.h"

#include "console/public_address.h"

#include <regex>
#include <string>

namespace {

constexpr size_t kMaxInput = 8192;

QStringList ModelWords(const QString& page)
{
    QStringList words;
    QString word;
    bool inTag = false;
    for (const QChar c : page) {
        // A ">" outside a tag is a character like any other.
        if (c == u'<')
            inTag = true;
        const bool separator = inTag || c.isSpace() || c == u'\0';
        if (c == u'>')
            inTag = false;
        if (!separator) {
            word += c;
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QString ModelAddress(const QString& page)
{
    static const std::regex kAddress(
        R"(^\[*(([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3}))\.?([^0-9.]|$))");
    for (const QString& word : ModelWords(page)) {
        const std::string text = word.toStdString();
        std::smatch match;
        if (!std::regex_search(text, match, kAddress))
            continue;
        bool inRange = true;
        for (int part = 2; part <= 5; ++part)
            inRange = inRange && std::stoi(match[part].str()) <= 255;
        if (inRange)
            return QString::fromStdString(match[1].str());
    }
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const QString found = ExtractIpFromHtml(page);
    const QString expected = ModelAddress(page);
    FUZZ_CHECK(found == expected, QStringLiteral("found \"%1\", expected \"%2\" in\n%3")
                                      .arg(found, expected, Escaped(page.toUtf8())));
    if (!found.isEmpty()) {
        FUZZ_CHECK(ParseDottedAddress(found).has_value(), found);
        FUZZ_CHECK(page.contains(found), found);
    }
    return 0;
}
