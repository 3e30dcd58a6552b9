// The IMAP command reader and parser on any bytes in any chunks. The first byte chooses the
// chunk size. Checked beyond memory safety: the commands, continuation requests and refusals
// are the same whether the bytes come at once or in pieces; no command holds a zero byte or a
// line longer than the limit; the reader never holds more than a line and a piece; whatever
// parses also goes through the fetch items, search keys and sequence sets without harm.
#include "fuzz_support.h"

#include "imap/imap_command_reader.h"
#include "imap/imap_fetch_request.h"
#include "imap/imap_parser.h"
#include "imap/imap_search_query.h"

namespace {
QList<QByteArray> ReadAll(const QByteArray& input, qsizetype chunk, bool* bounded)
{
    CImapCommandReader reader;
    QList<QByteArray> out;
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        reader.Feed(QByteArrayView(input).sliced(at, std::min(chunk, input.size() - at)));
        CImapCommandReader::SInput next;
        while (reader.Next(&next))
            out << QByteArray::number(int(next.kind)) + ':' + next.text;
        if (reader.Buffered() > CImapCommandReader::kMaxLineLength + chunk)
            *bounded = false;
    }
    return out;
}

void Parse(const QByteArray& text)
{
    const SImapCommand command = ParseImapCommand(text);
    if (!command.error.isEmpty())
        return;
    if (!command.args.isEmpty() && command.args[0].IsAtom()) {
        SequenceSet set;
        if (ParseSequenceSet(command.args[0].text, &set))
            SequenceSetContains(set, 7, 9);
    }
    if (command.args.size() >= 2) {
        QList<SFetchItem> items;
        QByteArray error;
        ParseFetchItems(command.args[1], &items, &error);
    }
    CSearchQuery query;
    QByteArray error;
    bool badCharset = false;
    query.Parse(command.args, &error, &badCharset);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + bytes[0] % 64;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size) - 1);
    bool bounded = true;
    const QList<QByteArray> whole = ReadAll(input, qMax<qsizetype>(1, input.size()), &bounded);
    const QList<QByteArray> pieces = ReadAll(input, chunk, &bounded);
    FUZZ_CHECK(whole == pieces, Escaped(input) + QStringLiteral(" read differently in pieces of %1").arg(chunk));
    FUZZ_CHECK(bounded, Escaped(input) + QStringLiteral(": the reader held too much"));
    for (const QByteArray& item : whole) {
        if (!item.startsWith("0:"))
            continue;
        const QByteArray text = item.mid(2);
        FUZZ_CHECK(!text.contains('\0'), Escaped(text));
        for (const QByteArray& line : text.split('\n'))
            FUZZ_CHECK(line.size() <= CImapCommandReader::kMaxLineLength + 1, Escaped(text.left(200)));
        Parse(text);
    }
    return 0;
}
