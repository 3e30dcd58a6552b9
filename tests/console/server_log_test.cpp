// The Server Log view and the commands around it: its rows, copy and save with their text
// layout, its context menu, and the log file, help and support commands.
#include "console/command_ids.h"
#include "console/views/config_view.h"
#include "console/help_document.h"
#include "console/views/home_view.h"
#include "console/server_dlg.h"
#include "console/views/server_log_list.h"
#include "console_test_support.h"
#include "engine/server_engine.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// One log row as handed to `AddRow`. The time ends with a space, and the thread may be empty.
struct SRow
{
    const char* time;
    const char* thread;
    const char* message;
};

// A list of rows and the exact bytes that copy and save must produce for them.
struct SContentsCase
{
    const char* name;
    QList<SRow> rows;
    QByteArray text;
};

// Receives what the console hands to the desktop to open, instead of the desktop.
class CUrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Registers this object for file, http and https, so `QDesktopServices::openUrl` calls `Open`
    // instead of the desktop. The object must outlive every command it records.
    CUrlCatcher()
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Open");
    }
    // Unregisters the schemes, so later tests do not reach a destroyed object.
    ~CUrlCatcher() override
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Every address handed over, in order.
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls.append(url); }
};

// A desktop without an opener: every address handed to it fails to open (the handler named has
// no such method, which is how the desktop services report a failed opener).
struct SNoOpener
{
    SNoOpener()
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &receiver, "NoSuchOpener");
    }
    ~SNoOpener()
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // The handler object that the three schemes point at. It has no `NoSuchOpener` slot.
    QObject receiver;
};

TEST(ServerLog, CopyAndSaveWriteTimeThreadIdInBracketsAndTheMessage)
{
    // Each row becomes time, a space, the thread in brackets, a space, the message, then CRLF. The
    // time's own trailing space makes two spaces, as in "09:05:03.007  [1234]". An empty thread
    // gives "[]", a message with its own CRLF is written unchanged, and no rows give empty text.
    const QList<SContentsCase> cases = {
        {"empty list", {}, ""},
        {"rows",
         {{"09:05:03.007 ", "1234", "<SMTP> HELO x"}, {"09:05:03.008 ", "", "no thread"}},
         "09:05:03.007  [1234] <SMTP> HELO x\r\n09:05:03.008  [] no thread\r\n"},
        {"multi-line reply",
         {{"10:00:00.000 ", "7", "<SMTP> 250-one\r\n250 OK"}},
         "10:00:00.000  [7] <SMTP> 250-one\r\n250 OK\r\n"},
    };
    // AutoStart 0 keeps the server from starting, so only the rows added here are in the list.
    SConsoleSettings settings({{"AutoStart", 0}});
    SPrompts prompts;
    CServerDlg window(settings.store);
    window.ShowView(CServerDlg::kViewServerLog);
    for (const SContentsCase& c : cases) {
        SCOPED_TRACE(c.name);
        window.ServerLog()->clear();
        for (const SRow& row : c.rows)
            window.ServerLog()->AddRow(QLatin1String(row.time), QLatin1String(row.thread),
                                       QLatin1String(row.message), 500);
        // Set beforehand so the empty case proves that copy replaces the clipboard with empty text
        // rather than leaving it alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        window.OnCommand(kCmdCopyLog);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(), c.text);

        // An existing file is replaced whole.
        prompts.saveAs = settings.dir.filePath(QStringLiteral("trace.txt"));
        {
            QFile old(prompts.saveAs);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            // 4096 bytes is longer than any expected text, so leftover 'x's would show that the
            // old file was not truncated.
            old.write(QByteArray(4096, 'x'));
        }
        window.OnCommand(kCmdSaveLog);
        QFile saved(prompts.saveAs);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), c.text);
    }
    // The first request is the save dialog of the first case.
    ASSERT_FALSE(prompts.requests.isEmpty());
    const SPromptRequest& dialog = prompts.requests.first();
    EXPECT_EQ(dialog.kind, SPromptRequest::EKind::SaveFileName);
    EXPECT_EQ(dialog.caption, "Select Output File");
    EXPECT_TRUE(dialog.text.endsWith("/trace.txt"));
    EXPECT_TRUE(dialog.filter.startsWith("Text Files (*.txt)"));
    // One request per case, so copying asked nothing.
    EXPECT_EQ(prompts.requests.size(), cases.size()) << "only the save dialogs were asked";
}

TEST(ServerLog, ALongMessageIsShownWholeWithAScrollBarATooltipAndInCopy)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    // A fixed size keeps the viewport narrower than the long message.
    window.resize(800, 600);
    window.show();
    window.ShowView(CServerDlg::kViewServerLog);
    CServerLogList* log = window.ServerLog();
    log->clear();
    Pump();
    // Twenty repeats make the message far wider than the 800-pixel window.
    const QString message = "<SMTP> 250 " + QString("every word of a long reply ").repeated(20) + "END";
    log->AddRow("09:00:00.000 ", "7", message, 500);
    log->AddRow("09:00:00.001 ", "7", "short", 500);
    Pump();

    // The message column holds the whole text, so nothing is cut with "...", and the list
    // scrolls sideways to it.
    QTreeWidgetItem* row = log->topLevelItem(0);
    // The width that column 2 needs to show row 0's message in full.
    const int needed = log->sizeHintForIndex(log->model()->index(0, 2)).width();
    EXPECT_GE(log->header()->sectionSize(2), needed);
    EXPECT_GT(needed, log->viewport()->width());
    EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(row->toolTip(2), message);
    window.OnCommand(kCmdCopyLog);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(" [7] " + message + "\r\n"));

    // Emptied, the list fits its width again.
    window.OnCommand(kCmdClearLog);
    log->AddRow("09:00:01.000 ", "7", "short", 500);
    Pump();
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(log->header()->sectionPosition(2) + log->header()->sectionSize(2), log->viewport()->width());
}

TEST(ServerLog, SaveReportsAFileThatCannotBeOpenedOrWritten)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    SPrompts prompts;
    CServerDlg window(settings.store);
    window.ServerLog()->AddRow("09:00:00.000 ", "1", "a row", 500);

    const struct
    {
        QString path;
        QString message;
    } cases[] = {
        {settings.dir.path(), "Unable to open file!"},        // a folder
        {QStringLiteral("/dev/full"), "Unable to write file!"}, // a full disk
    };
    for (const auto& c : cases) {
        prompts.requests.clear();
        prompts.saveAs = c.path;
        window.OnCommand(kCmdSaveLog);
        // Two requests: the save dialog, then the error message.
        ASSERT_EQ(prompts.requests.size(), 2) << c.path.toStdString();
        EXPECT_TRUE(prompts.requests[1].text.startsWith(c.message)) << prompts.requests[1].text.toStdString();
    }
    // Cancel does nothing more.
    prompts.requests.clear();
    // An empty answer acts as Cancel in the save dialog: nothing is written and no error is shown.
    prompts.saveAs.clear();
    window.OnCommand(kCmdSaveLog);
    EXPECT_EQ(prompts.requests.size(), 1);
}

TEST(ServerLog, ListIsEmptiedWhenItHasGrownPastMaxLogEntries)
{
    SConsoleSettings settings({{"AutoStart", 0}, {"MaxLogEntries", 3}});
    CServerDlg window(settings.store);
    window.ServerLog()->clear();
    QList<int> counts;
    // With a limit of 3, the counts go 1, 2, 3, 4. The fifth row empties the list and becomes its
    // only row, and the sixth makes 2. So the first row is "row 4" (i = 4).
    for (int i = 0; i < 6; ++i) {
        window.Engine().LogMessage(2, QStringLiteral("row %1").arg(i));
        counts.append(window.ServerLog()->topLevelItemCount());
    }
    // 3 rows may grow to 4; the next row empties the list and is its only row.
    EXPECT_EQ(counts, (QList<int>{1, 2, 3, 4, 1, 2}));
    EXPECT_EQ(window.ServerLog()->topLevelItem(0)->text(2), "row 4");

    // Delete contents empties the list, never the log file.
    const QByteArray file = settings.LogFile();
    window.OnCommand(kCmdClearLog);
    EXPECT_EQ(window.ServerLog()->topLevelItemCount(), 0);
    EXPECT_EQ(settings.LogFile(), file);
}

TEST(ServerLog, FollowsNewRowsOnlyWhileTheReaderIsAtTheEnd)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    window.ShowView(CServerDlg::kViewServerLog);
    CServerLogList* log = window.ServerLog();
    QScrollBar* bar = log->verticalScrollBar();
    // Pumps after each batch, so the list and its scroll bar are updated before the checks.
    auto addRows = [&](int count) {
        for (int i = 0; i < count; ++i)
            window.Engine().LogMessage(2, QStringLiteral("row %1").arg(i));
        Pump();
    };
    addRows(200);
    ASSERT_GT(bar->maximum(), 0);
    // After the first rows the view sits at the end.
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled back to read: new rows do not pull the reader away.
    bar->setValue(0);
    addRows(20);
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    addRows(20);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(ServerLog, RightClickOpensTheContextMenuOnlyOverTheServerLog)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    Pump();
    auto* menu = window.findChild<QMenu*>("logContextMenu");
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction* action : menu->actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{"C&opy contents", "&Delete contents", "-", "&Save contents to file..."}));

    // Builds a mouse context-menu event at (20, 20) inside the widget, with the matching global
    // position. It sends the event directly and pumps so any menu can appear.
    auto rightClick = [](QWidget* widget) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), widget->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(widget, &event);
        Pump();
    };
    window.ShowView(CServerDlg::kViewConfiguration);
    rightClick(window.ConfigView());
    EXPECT_FALSE(menu->isVisible());
    window.ShowView(CServerDlg::kViewHome);
    rightClick(window.HomeView());
    EXPECT_FALSE(menu->isVisible());

    window.ShowView(CServerDlg::kViewServerLog);
    rightClick(window.ServerLog()->viewport());
    EXPECT_TRUE(menu->isVisible());
    // The menu opens at the global position of the click.
    EXPECT_EQ(menu->pos(), window.ServerLog()->viewport()->mapToGlobal(QPoint(20, 20)));
    menu->close();
}

TEST(ServerLog, LogFileCommandsActOnTheFileOrSayThereIsNone)
{
    {
        // Log level 0 means no log file, so both commands only say so: no address is opened and no
        // file is created.
        SConsoleSettings settings({{"AutoStart", 0}, {"LogLevel", 0}});
        SPrompts prompts;
        CUrlCatcher catcher;
        CServerDlg window(settings.store);
        window.OnCommand(kCmdViewLogFile);
        window.OnCommand(kCmdClearLogFile);
        EXPECT_EQ(prompts.Texts(), (QStringList{"No log file: the log level is None.",
                                                "No log file: the log level is None."}));
        EXPECT_TRUE(catcher.urls.isEmpty());
        EXPECT_FALSE(QFile::exists(settings.LogFilePath()));
    }
    SConsoleSettings settings({{"AutoStart", 0}});
    SPrompts prompts;
    CUrlCatcher catcher;
    CServerDlg window(settings.store);
    // Writes a row first, so there is a log file to view and clear.
    window.Engine().LogMessage(2, QStringLiteral("before the clear"));
    window.OnCommand(kCmdViewLogFile);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(settings.LogFilePath()));
    window.OnCommand(kCmdClearLogFile);
    const QByteArray file = settings.LogFile();
    // After the clear, the file holds only one line, which ends with the clear marker.
    EXPECT_TRUE(file.endsWith(" *** CLEARED LOGFILE ***\r\n")) << file.constData();
    EXPECT_EQ(file.count('\n'), 1) << file.constData();
    EXPECT_TRUE(prompts.requests.isEmpty());
}

TEST(ServerLog, EveryOpenerSaysWhyWhenTheDesktopCannotOpen)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    SPrompts prompts;
    // Every address handed to the desktop fails, so each of the four openers below must report its
    // own error.
    SNoOpener noOpener;
    CServerDlg window(settings.store);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.Engine().LogMessage(2, QStringLiteral("a row for the log file"));
    // F1 counts as an opener, as do the three commands after it, which makes four requests.
    QTest::keyClick(&window, Qt::Key_F1);
    window.OnCommand(kCmdIntroduction);
    window.OnCommand(kCmdOnlineSupport);
    window.OnCommand(kCmdViewLogFile);
    ASSERT_EQ(prompts.requests.size(), 4);
    for (const SPromptRequest& request : prompts.requests) {
        EXPECT_EQ(request.caption, "ShellExecute Error");
        EXPECT_EQ(request.text, "Problem with executing of xdg-open");
    }
}

TEST(ServerLog, HelpAndSupportOpenTheHelpDocumentAtTheirSections)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CUrlCatcher catcher;
    CServerDlg window(settings.store);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    window.OnCommand(kCmdIntroduction);
    window.OnCommand(kCmdOnlineSupport);
    // Three addresses: F1 and Introduction both open the help document itself, and Online Support
    // opens it at the "support" section.
    ASSERT_EQ(catcher.urls.size(), 3);
    EXPECT_EQ(catcher.urls[0], CHelpDocument::Url());
    EXPECT_EQ(catcher.urls[1], CHelpDocument::Url());
    EXPECT_EQ(catcher.urls[2].fragment(), "support");
    EXPECT_TRUE(catcher.urls[0].toLocalFile().endsWith("/share/larkspan/help/index.html"));

    // The sections that the console and its wizard link to.
    QFile document(CHelpDocument::Path());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QByteArray html = document.readAll();
    // Every section the console and wizard link to must exist as an element id in the installed
    // help document.
    for (const char* anchor : {"getting-started", "ports", "mail-folder", "domains", "relay", "accounts",
                               "ip-filter", "statistics", "support"})
        EXPECT_TRUE(html.contains(QByteArray("id=\"") + anchor + '"')) << anchor;
}

} // namespace

#include "server_log_test.moc"
