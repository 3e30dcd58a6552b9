// The SMTP session on any bytes a client sends, in any chunks: the real line assembly, command
// table, AUTH exchanges, address rules and data phase, with a mail folder of its own for each
// input. The first byte of an input chooses the chunk sizes (and, with its top bit, whether
// every command needs a login); the rest is what the client sends, and the client closes the
// connection after its last byte.
//
// Afterwards every spool file the session wrote must parse back, through local delivery's and
// the relay's readers, with the envelope the session announced for it. That envelope is taken
// from the session's own log, a command line and the reply to it at a time, by a model written
// here: "MAIL" answered "250 OK" sets the sender (the reverse path: the text after "FROM:",
// trimmed, or the whole argument, up to its first ">" when it starts with "<", else up to its
// first blank; parameters after it are not part of it) and forgets the recipients; a "MAIL"
// refused for its sender or its parameters (550, 552, 555, or 501 for a line without a bare
// CR, LF or zero byte) forgets both, as does every "503 Need MAIL" reply; "RCPT" answered
// "250 OK" adds the recipient (its bare address in angle brackets, the forward rule below
// applied); "RSET" answered "250 OK" forgets both; the end of the data answered "250 OK: Queued
// as: ID" announces the file ID.eml. No other file may be left in the drop folder.
#include "fuzz_support.h"
#include "session_driver.h"

#include "accounts/envelope_reader.h"
#include "relay/queue_message.h"
#include "smtp/smtp_connection.h"

#include <QDir>

namespace {

const QByteArray kLogPrefix = "<SMTP> ";
const QByteArray kQueued = "250 OK: Queued as: ";

struct SAnnounced
{
    QByteArray id;
    QByteArray sender;
    QList<QByteArray> recipients;
};

QByteArray AfterPrefix(const QByteArray& argument, const QByteArray& prefix)
{
    return argument.startsWith(prefix) ? argument.mid(prefix.size()).trimmed() : argument;
}

QByteArray Bare(const QByteArray& text)
{
    const qsizetype open = text.indexOf('<');
    if (open < 0)
        return text.trimmed();
    QByteArray inside = text.mid(open + 1);
    const qsizetype close = inside.indexOf('>');
    if (close >= 0)
        inside.truncate(close);
    return inside.trimmed();
}

// The reverse path of a MAIL FROM argument, without the parameters that may follow it.
QByteArray ReversePath(const QByteArray& argument)
{
    const QByteArray given = AfterPrefix(argument, "FROM:").trimmed();
    const qsizetype end = given.startsWith('<') ? given.indexOf('>') + 1 : given.indexOf(' ');
    return end <= 0 ? given : given.left(end).trimmed();
}

// A MAIL line refused before its sender was looked at: a bare CR or LF, or a zero byte (which
// the log shows as "\0"; a client may have typed that too, and then a later "503 Need MAIL"
// reply tells the model).
bool MaybeMalformed(const QByteArray& argument)
{
    return argument.contains('\r') || argument.contains('\n') || argument.contains("\\0");
}

// The recipient as recorded, with the one forward rule "*@old.test|*@new.test".
QByteArray Recorded(const QByteArray& argument)
{
    const QByteArray given = AfterPrefix(argument, "TO:");
    QByteArray bare = Bare(given);
    if (bare.endsWith("@old.test"))
        bare = bare.left(bare.indexOf('@')) + "@new.test";
    return bare.isEmpty() ? given : '<' + bare + '>';
}

// What the session's log announced: the sender and recipients of each message it queued.
QList<SAnnounced> Announced(const QList<CFuzzHost::SEvent>& events)
{
    const auto isNote = [](const QByteArray& line) { return line.startsWith("Forwarding email to: "); };
    const auto awaitsMore = [](const QByteArray& reply) { return reply.startsWith("354 "); };
    QList<SAnnounced> announced;
    QByteArray sender;
    QList<QByteArray> recipients;
    for (const SExchange& e : ReadExchanges(events, kLogPrefix, isNote, awaitsMore)) {
        const QByteArray reply = e.replies.value(0);
        const bool ok = reply == "250 OK";
        const bool refusedMail = reply == "550 Sender verify failed" || reply.startsWith("552 ")
                                 || reply.startsWith("555 ")
                                 || (reply.startsWith("501 ") && !MaybeMalformed(e.argument));
        if (e.verb == "MAIL" && (ok || refusedMail)) {
            sender = ok ? ReversePath(e.argument) : QByteArray();
            recipients.clear();
        } else if (reply.startsWith("503 Need MAIL")) {
            sender.clear();
            recipients.clear();
        } else if (e.verb == "RCPT" && ok) {
            recipients.append(Recorded(e.argument));
        } else if (e.verb == "RSET" && ok) {
            sender.clear();
            recipients.clear();
        } else if (e.verb == "DATA" && e.replies.value(1).startsWith(kQueued)) {
            announced.append({e.replies.value(1).mid(kQueued.size()), sender, recipients});
        }
    }
    return announced;
}

void CheckSpoolFile(const QString& drop, const SAnnounced& message)
{
    const QString path = drop + u'/' + QString::fromLatin1(message.id) + QStringLiteral(".eml");
    QStringList expected;
    for (const QByteArray& r : message.recipients)
        expected.append(QString::fromUtf8(r.toLower()).trimmed());
    QStringList receivers;
    ReadReceivers(path, &receivers);
    FUZZ_CHECK(receivers == expected,
               QStringLiteral("%1: recipients [%2], announced [%3]")
                   .arg(QString::fromLatin1(message.id), receivers.join(u'|'), expected.join(u'|')));

    SQueueMessage queued;
    FUZZ_CHECK(ReadQueueMessage(path, &queued), QString::fromLatin1(message.id));
    const QString sender = QString::fromLatin1(message.sender.trimmed());
    FUZZ_CHECK(queued.sender == sender, QStringLiteral("%1: sender \"%2\", announced \"%3\"")
                                            .arg(QString::fromLatin1(message.id), queued.sender, sender));
    FUZZ_CHECK(queued.data.startsWith("Received: from "),
               QString::fromLatin1(message.id) + QStringLiteral(": ") + Escaped(queued.data.left(200)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const quint8 options = bytes[0];
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));

    CFuzzFolder folder;
    const QString mail = folder.File(QStringLiteral("mail/"));
    CFuzzHost host(mail);
    CSessionDriver driver;
    CSessionPackage package;
    package.host = &host;
    package.socket = driver.SessionSocket();
    package.authLocal = options & 0x80;
    package.authRemote = true;
    package.localDomains = {QStringLiteral("local.test"), QStringLiteral("new.test")};
    package.forwardRules = {QStringLiteral("*@old.test|*@new.test")};
    package.blockedSenders = {QStringLiteral("*@spam.test")};
    package.serverId = QStringLiteral("Larkspan Mail Server SMTP (1.0.0.0)");
    {
        CIdleSessionThread thread(package);
        CSmtpConnection session(&thread, package);
        driver.Run(session, input, options & 0x7F);
    }

    const QList<SAnnounced> announced = Announced(host.events);
    const QString drop = folder.File(QStringLiteral("mail/drop"));
    QStringList expectedFiles;
    for (const SAnnounced& message : announced) {
        CheckSpoolFile(drop, message);
        expectedFiles.append(QString::fromLatin1(message.id) + QStringLiteral(".eml"));
    }
    expectedFiles.sort();
    const QStringList files = QDir(drop).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    FUZZ_CHECK(files == expectedFiles, QStringLiteral("drop folder [%1], announced [%2]")
                                           .arg(files.join(u' '), expectedFiles.join(u' ')));
    return 0;
}
