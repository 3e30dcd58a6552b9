// The two readers of a spool file's envelope on any file: local delivery's recipient reader and
// the relay's queue message reader. Both must see the same envelope: the lines at the head of
// the file that begin with "x-sender:" or "x-receiver:" in any letter case (lines end at LF; a
// CR before the LF is not part of the line).
//
// Model, written here from that description: the recipients are the texts after
// "x-receiver:" of the envelope's lines, lower-cased and trimmed; the sender is the text after
// the last "x-sender:", trimmed; the data are all lines after the envelope, each with CR LF,
// then CR LF ".". The relay's rewrite of the envelope for the recipients it still has to serve
// drops exactly the recipient lines it is told to and leaves every other byte as it was.
#include "fuzz_support.h"

#include "accounts/envelope_reader.h"
#include "relay/queue_message.h"

#include <QFile>

namespace {

// The envelope readers look at most this far for one line; longer files are left out.
constexpr size_t kMaxInput = 60000;

struct SLine
{
    QByteArray text;   // without the LF and the CR before it
    bool ended;        // followed by LF
    QByteArray raw;    // as it stands in the file, line end included
};

QList<SLine> Lines(const QByteArray& content)
{
    QList<SLine> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype lf = content.indexOf('\n', start);
        if (lf < 0) {
            lines.append({content.mid(start), false, content.mid(start)});
            break;
        }
        QByteArray text = content.mid(start, lf - start);
        if (text.endsWith('\r'))
            text.chop(1);
        lines.append({text, true, content.mid(start, lf + 1 - start)});
        start = lf + 1;
    }
    return lines;
}

bool HasKey(const QByteArray& line, const QByteArray& key)
{
    return line.left(key.size()).toLower() == key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const QByteArray content(reinterpret_cast<const char*>(bytes), qsizetype(size));
    CFuzzFolder folder;
    const QString path = folder.File(QStringLiteral("message.eml"));
    WriteFuzzFile(path, content);

    // Which recipient lines a rewrite keeps: a pattern drawn from the content.
    const uint pattern = qHash(content);
    QStringList expectedReceivers;
    QStringList keptReceivers;
    QList<bool> keep;
    QString expectedSender;
    QByteArray expectedData;
    QByteArray rewritten;
    bool inEnvelope = true;
    for (const SLine& line : Lines(content)) {
        if (inEnvelope && HasKey(line.text, "x-receiver:")) {
            QByteArray value = line.text.mid(11);
            while (value.endsWith('\r'))
                value.chop(1);
            const QString receiver = QString::fromUtf8(value.toLower()).trimmed();
            expectedReceivers.append(receiver);
            keep.append((pattern >> (keep.size() % 32)) & 1);
            if (keep.last()) {
                keptReceivers.append(receiver);
                rewritten += line.raw;
            }
            continue;
        }
        rewritten += line.raw;
        if (inEnvelope && HasKey(line.text, "x-sender:")) {
            expectedSender = QString::fromLatin1(line.text.mid(9).trimmed());
            continue;
        }
        inEnvelope = false;
        expectedData += line.text + "\r\n";
    }
    expectedData += "\r\n.";

    QStringList receivers;
    bool readFailed = true;
    const bool found = ReadReceivers(path, &receivers, &readFailed);
    FUZZ_CHECK(!readFailed, QStringLiteral("read failed"));
    FUZZ_CHECK(found == !expectedReceivers.isEmpty() && receivers == expectedReceivers,
               QStringLiteral("recipients [%1], expected [%2]")
                   .arg(receivers.join(QLatin1Char('|')), expectedReceivers.join(QLatin1Char('|'))));

    SQueueMessage message;
    FUZZ_CHECK(ReadQueueMessage(path, &message), QStringLiteral("queue file not read"));
    FUZZ_CHECK(message.sender == expectedSender,
               QStringLiteral("sender %1, expected %2").arg(message.sender, expectedSender));
    FUZZ_CHECK(message.data == expectedData,
               QStringLiteral("data\n%1\nexpected\n%2")
                   .arg(Escaped(message.data), Escaped(expectedData)));

    QString error;
    FUZZ_CHECK(RewriteQueueEnvelope(path, folder.Path(), keep, &error), error);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), path);
    const QByteArray after = file.readAll();
    FUZZ_CHECK(after == rewritten, QStringLiteral("rewritten\n%1\nexpected\n%2")
                                       .arg(Escaped(after), Escaped(rewritten)));
    QStringList kept;
    ReadReceivers(path, &kept);
    FUZZ_CHECK(kept == keptReceivers, kept.join(u'|') + QStringLiteral(" kept, expected ")
                                          + keptReceivers.join(u'|'));
    return 0;
}
