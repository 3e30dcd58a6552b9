// The relay's retry state files on any content (a file cut short by a crash, or edited by hand):
// reading ends, keeps what it understood, and what it understood is saved and read back the
// same (times to the second, which is what the file holds).
#include "fuzz_support.h"

#include "relay/queue_state.h"

namespace {

QString Text(const SQueueState& s)
{
    return QStringLiteral("arrival %1, sender %2, recipients [%3], tries %4, next %5, error %6, "
                          "warned %7, done [%8]")
        .arg(s.arrival.toString(Qt::ISODate), s.sender, s.recipients.join(u'|'))
        .arg(s.tries)
        .arg(s.nextTry.toString(Qt::ISODate), s.lastError)
        .arg(s.delayWarned)
        .arg(s.done.join(u'|'));
}

// A value is one line of the file: a CR inside it is stored as a blank.
QString OneLine(QString text)
{
    return text.replace(u'\r', u' ');
}

QStringList OneLine(QStringList list)
{
    for (QString& text : list)
        text = OneLine(text);
    return list;
}

// The second of the calendar a time falls in. Before 1970 the milliseconds since the epoch are
// negative, and Qt's seconds since the epoch round them towards zero, into the next second.
qint64 CalendarSecond(const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

bool SameSecond(const QDateTime& a, const QDateTime& b)
{
    return a.isValid() == b.isValid() && (!a.isValid() || CalendarSecond(a) == CalendarSecond(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    CFuzzFolder folder;
    const QString path = folder.File(QStringLiteral("0123456789ABCDEF0123456789ABCDEF.eml"));
    WriteFuzzFile(path, QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)));

    SQueueState loaded;
    FUZZ_CHECK(LoadQueueState(path, &loaded), path);
    QString error;
    FUZZ_CHECK(SaveQueueState(path, loaded, &error), error);
    SQueueState again;
    FUZZ_CHECK(LoadQueueState(path, &again), path);
    const bool same = SameSecond(again.arrival, loaded.arrival)
                      && again.sender == OneLine(loaded.sender)
                      && again.recipients == OneLine(loaded.recipients)
                      && again.tries == loaded.tries && SameSecond(again.nextTry, loaded.nextTry)
                      && again.lastError == OneLine(loaded.lastError)
                      && again.delayWarned == loaded.delayWarned
                      && again.done == OneLine(loaded.done);
    FUZZ_CHECK(same, Text(loaded) + QStringLiteral("\ncame back as\n") + Text(again));
    return 0;
}
