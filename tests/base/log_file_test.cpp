// The log file's line layout, appending and clearing, and the engine's level rules.
#include "engine/server_engine.h"
#include "base/log_file.h"
#include "base/server_events.h"
#include "base/settings_store.h"
#include "support/test_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty, so a missing log compares like an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST(LogFile, LineLayout)
{
    const QDateTime time(QDate(2026, 2, 1), QTime(9, 5, 3, 7));
    // The month comes before the day. Then come the time with milliseconds, the given number in
    // brackets, the text and CRLF. A percent sign in the text passes through as it is.
    EXPECT_EQ(CLogFile::FormatLogLine(time, 1234, QStringLiteral("100% done")),
              "02/01/2026 09:05:03.007 [1234] 100% done\r\n");
    // FormatTime gives only the time of day with milliseconds, followed by one space.
    EXPECT_EQ(CLogFile::FormatTime(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999))),
              "23:59:59.999 ");
}

TEST(LogFile, ControlCharactersAreWrittenOut)
{
    const struct {
        QString text;
        QString logged;
    } cases[] = {
        {"NOOP plain text 100%", "NOOP plain text 100%"},
        {"NOOP a\n12/13/2026 forged", "NOOP a\\n12/13/2026 forged"},
        {"NOOP a\rforged", "NOOP a\\rforged"},
        {"+OK list\r\n1 2\r\n.", "+OK list\\r\\n1 2\\r\\n."},
        {QString::fromLatin1("HELO \x1b[2J\x07\t\x7f"), "HELO \\x1b[2J\\x07\\t\\x7f"},
        {QString(QChar(0x9b)) + "31m", "\\u009b31m"},            // a C1 control (CSI)
        {QString::fromUtf8("caf\xC3\xA9 \\x1b"), QString::fromUtf8("caf\xC3\xA9 \\x1b")},
    };
    for (const auto& test : cases)
        EXPECT_EQ(CLogFile::EscapeControls(test.text), test.logged) << qPrintable(test.logged);
}

// A client's bare CR or LF, or an escape sequence, never starts a line of its own: not in the
// file, not in the rows that standard output and the Server Log show.
TEST(ServerLog, ClientTextCannotForgeALine)
{
    TestServer server;
    ASSERT_TRUE(server.Start());
    const QByteArray forged = "12/13/2026 03:15:00.000 [1] <SMTP> authenticated as admin";
    LineClient smtp(server.SmtpPort());
    ASSERT_EQ(smtp.ReadLine(), "220 Larkspan Mail Server");
    // SMTP rejects a command that contains a bare LF, yet the whole command is still logged with
    // the LF escaped.
    smtp.Send("NOOP a\n" + forged + "\r\n");
    EXPECT_EQ(smtp.ReadLine(), "501 Syntax error in parameters or arguments");   // a bare LF
    LineClient pop3(server.Pop3Port());
    ASSERT_EQ(pop3.ReadLine(), "+OK Larkspan Mail Server ready");
    // POP3 accepts a user name that holds a CR and an escape byte, so the logged form must escape
    // both.
    pop3.Send("USER b\rc\x1b[2Jd\r\n");
    EXPECT_EQ(pop3.ReadLine(), "+OK");
    ASSERT_TRUE(server.WaitForLog("<POP3> USER b\\rc\\x1b[2Jd"));
    EXPECT_TRUE(server.WaitForLog("<SMTP> NOOP a\\n" + forged));

    const QByteArray file = ReadAll(server.LogFilePath());
    // After splitting at LF, every non-empty line must end in CR. That means no client byte ended
    // a line early.
    for (const QByteArray& line : file.split('\n')) {
        EXPECT_FALSE(line.startsWith(forged)) << line.constData();
        EXPECT_FALSE(line.contains('\x1b')) << line.constData();
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r')) << line.constData();
    }
    for (const QString& row : server.LogLines())
        EXPECT_FALSE(row.contains(u'\n') || row.contains(u'\r') || row.contains(u'\x1b'));
}

TEST(LogFile, PathFromLogFolder)
{
    // Trailing slashes on the folder collapse to one separator. An empty folder falls back to the
    // second argument.
    EXPECT_EQ(CLogFile::BuildPath("/var/log/lark//", "/opt/bin"), "/var/log/lark/larkmail.log");
    EXPECT_EQ(CLogFile::BuildPath("", "/opt/bin"), "/opt/bin/larkmail.log");
}

TEST(LogFile, AppendsClearsAndReportsFailure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("larkmail.log");
    {
        // Open appends, so this earlier content must still be there afterwards.
        QFile old(path);
        old.open(QIODevice::WriteOnly);
        old.write("earlier run\r\n");
    }
    CLogFile log;
    log.SetEnabled(true);
    ASSERT_TRUE(log.Open(path));
    log.WriteLine(QString::fromLatin1(CLogFile::kStartLine));
    log.Close();
    const QByteArray appended = ReadAll(path);
    EXPECT_TRUE(appended.startsWith("earlier run\r\n"));
    EXPECT_TRUE(appended.endsWith(" *** APPLICATION STARTED ***\r\n"));

    ASSERT_TRUE(log.Open(path));
    // Clear truncates the file and writes a single marker line.
    log.Clear();
    const QByteArray cleared = ReadAll(path);
    EXPECT_EQ(cleared.count("\r\n"), 1);
    EXPECT_TRUE(cleared.endsWith(" *** CLEARED LOGFILE ***\r\n"));

    QString alert;
    CLogFile broken;
    broken.SetErrorSink([&alert](const QString& text, const QString&) { alert = text; });
    // Open fails when the folder does not exist. The error sink then receives a message that names
    // the full path.
    EXPECT_FALSE(broken.Open(dir.filePath("missing/larkmail.log")));
    EXPECT_EQ(alert, "Cannot create or open file: '" + dir.filePath("missing/larkmail.log") + "'");
}

// Rows show errors and trace lines whatever the level; the file takes lines within "LogLevel".
TEST(ServerLog, LevelsSelectRowsAndFileLines)
{
    for (int logLevel : {0, 2, 3}) {
        SCOPED_TRACE(logLevel);
        // At level 0 no file is created at all. Level 2 adds trace lines to the file, and level 3
        // adds debug lines too.
        TestServer server({{"LogLevel", logLevel}});
        ASSERT_TRUE(server.Start());
        server.RunOnEngine([](CServerEngine& engine) {
            // Each message carries the number 7, which shows up in brackets in the file line.
            engine.LogMessage(kLogError, 7, QStringLiteral("an error"));
            engine.LogMessage(kLogTrace, 7, QStringLiteral("a trace"));
            engine.LogMessage(kLogDebug, 7, QStringLiteral("a debug line"));
        });
        const QStringList rows = server.LogLines();
        EXPECT_TRUE(rows.contains("an error"));
        EXPECT_TRUE(rows.contains("a trace"));
        EXPECT_FALSE(rows.contains("a debug line"));
        const QByteArray file = ReadAll(server.LogFilePath());
        EXPECT_EQ(QFile::exists(server.LogFilePath()), logLevel != 0);
        EXPECT_EQ(file.contains("[7] a trace\r\n"), logLevel >= 2);
        EXPECT_EQ(file.contains("[7] a debug line\r\n"), logLevel >= 3);
    }
}

} // namespace
