// larkspan-screenshots OUTPUT_FOLDER: renders every view and dialog of the console offscreen to
// PNG files, with every configuration page, editor dialog and setup wizard page, in the flat
// look, in the plain look and on a dark palette, and the main window once more at twice the
// scale (a second run of this program with "--scale 2"). The server runs on free loopback ports
// of a temporary settings file; the Server Log shows the rows of a typical session, with fixed
// times so that the pictures change only when the console does. The public IP check asks a
// small web server on loopback, so nothing leaves this machine.
#include "config_shots.h"
#include "console/dialogs/about_dlg.h"
#include "console/command_ids.h"
#include "console/dialogs/ip_address_dlg.h"
#include "console/mail_store_walk.h"
#include "console/dialogs/public_ip_dlg.h"
#include "console/dialogs/queue_dlg.h"
#include "console/server_dlg.h"
#include "console/views/server_log_list.h"
#include "console/views/statistics_view.h"
#include "console/dialogs/user_account_dlg.h"
#include "controls/flat_style.h"
#include "controls/live_chart.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"
#include "relay/queue_state.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QStyleFactory>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {
// Listening on port 0 makes the OS pick an unused loopback port; the probe closes when it goes out
// of scope at return, leaving the number free for the server to bind.
int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Up to twenty rounds of at most 10 ms each, about 200 ms in all; it does not wait for any
// condition, so slower work needs WaitFor instead.
void Settle()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// Outside the unnamed namespace so config_shots.cpp can reach it through its own declaration.
// Settle runs first so pending layouts and repaints reach the widget; grab() renders it, and the
// .png extension picks the image format. Written paths go to stdout, failures to stderr.
bool SaveShot(QWidget* widget, const QString& folder, const QString& name)
{
    Settle();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

namespace {
// Thin local wrapper over SaveShot used by the rest of this file.
bool Save(QWidget* widget, const QString& folder, const QString& name)
{
    return SaveShot(widget, folder, name);
}

// Time strings carry their trailing space and are passed to AddRow as they are, so the log columns
// line up as the console writes them.
void FillSampleLog(CServerDlg& window)
{
    const struct
    {
        const char* time;
        const char* thread;
        const char* message;
    } rows[] = {
        {"09:14:02.115 ", "4180", "<POP3> Server started on port 110."},
        {"09:14:02.116 ", "4180", "<SMTP> Server started on port 25."},
        {"09:15:40.402 ", "4212", "<SMTP> Client connected from 192.168.1.23"},
        {"09:15:40.403 ", "4212", "<SMTP> 220 Larkspan Mail Server"},
        {"09:15:40.419 ", "4212", "<SMTP> EHLO office-pc"},
        {"09:15:40.420 ", "4212",
         "<SMTP> 250-Supported extensions:\r\n250-AUTH PLAIN LOGIN\r\n250-VRFY\r\n250 OK"},
        {"09:15:40.437 ", "4212", "<SMTP> AUTH PLAIN ****"},
        {"09:15:40.441 ", "4212", "<SMTP> 235 Authentication successful"},
        {"09:15:40.452 ", "4212", "<SMTP> MAIL FROM:<anna@example.org>"},
        {"09:15:40.453 ", "4212", "<SMTP> 250 OK"},
        {"09:15:40.460 ", "4212", "<SMTP> RCPT TO:<ben@example.org>"},
        {"09:15:40.461 ", "4212", "<SMTP> 250 OK"},
        {"09:15:40.470 ", "4212", "<SMTP> DATA"},
        {"09:15:40.471 ", "4212", "<SMTP> 354 Start mail input; end with <CRLF>.<CRLF>"},
        {"09:15:40.502 ", "4212", "<SMTP> Incoming message: 0F3A9C1E5B7D4E21A8C06B3F9D2E7A14.eml"},
        {"09:15:40.503 ", "4212", "<SMTP> 250 OK: Queued as: 0F3A9C1E5B7D4E21A8C06B3F9D2E7A14"},
        {"09:15:40.511 ", "4212", "<SMTP> QUIT"},
        {"09:15:40.512 ", "4212", "<SMTP> 221 Bye"},
        {"09:15:40.513 ", "4212", "<SMTP> Client disconnected from 192.168.1.23"},
        {"09:16:05.877 ", "4231", "<POP3> Client connected from 192.168.1.31"},
        {"09:16:05.878 ", "4231", "<POP3> +OK Larkspan Mail Server ready"},
        {"09:16:05.890 ", "4231", "<POP3> USER ben"},
        {"09:16:05.891 ", "4231", "<POP3> +OK"},
    };
    // Cleared first so rows the running server already logged, such as the relay's start line, do
    // not show up among the sample rows.
    window.ServerLog()->clear();
    for (const auto& row : rows)
        window.ServerLog()->AddRow(QLatin1String(row.time), QLatin1String(row.thread),
                                   QLatin1String(row.message), 500);
}

// Runs the event loop until `done` holds, for at most a minute.
bool WaitFor(const std::function<bool()>& done)
{
    // 60000 ms: the one-minute bound named above.
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // done() is checked once more, so a condition that comes true just at the deadline still
    // counts as success.
    return done();
}

// Accounts with a few messages, an IP filter, and an hour of activity in the chart.
void FillSampleData(CServerDlg& window, const QString& mailFolder)
{
    CSettingsService& settings = window.Engine().Settings();
    const struct
    {
        const char* user;
        const char* name;
        int messages;
    } accounts[] = {{"anna", "Anna Berg", 12}, {"ben", "Ben Okafor", 3}, {"office", "Front Office", 41}};
    for (const auto& account : accounts) {
        settings.AddAccount({QLatin1String(account.user), QLatin1String(account.name), QStringLiteral("pw")});
        // Writes `messages` dummy .eml files into the account's folder; file i holds 2000 + 700 *
        // i bytes of 'x', so the 12 files of the first account run from 2000 to 9700 bytes. A file
        // that cannot be opened is skipped.
        for (int i = 0; i < account.messages; ++i) {
            QFile file(QStringLiteral("%1/%2/%3.eml").arg(mailFolder, QLatin1String(account.user)).arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(2000 + 700 * i, 'x'));
        }
    }
    // Each entry is a name, a first address and a last address; an empty last address, as in the
    // next two entries, gives a single address, matching the single-address dialog below.
    settings.AddEntry(EList::IpFilter, QStringList{"Office network", "192.168.1.1", "192.168.1.254"});
    settings.AddEntry(EList::IpFilter, QStringList{"Old mail gateway", "10.0.0.25", ""});
    settings.AddEntry(EList::IpFilter, QStringList{"Test lab", "172.16.*.*", ""});
    settings.SetValue(QStringLiteral("IPFilterMode"), QStringLiteral("1"));

    // A working morning, started at a fixed time so that the picture changes only when the
    // console does: sessions come and go, mail arrives in bursts.
    const QDateTime started(QDate(2026, 3, 9), QTime(7, 58, 12));
    // The clock always reports 2 * 86400 + 4 * 3600 + 17 * 60 + 5 = 188225 seconds after
    // `started`, so any elapsed figure the view derives is identical on every run.
    window.StatisticsView()->SetClock([started] { return started.addSecs(2 * 86400 + 4 * 3600 + 17 * 60 + 5); },
                                      started);
    CLiveChart* chart = window.StatisticsView()->Chart();
    // Sixty points, one per minute. Series 0 is 1 plus (minute / 10) % 3 plus one on every fourth
    // minute: minute 24 gives 1 + 2 + 1 = 4. Series 1 stays between 1 and 3 with a burst of four
    // more at minutes 20 and 45: minute 20 gives 1 + (140 % 5) / 2 + 4 = 5.
    for (int minute = 0; minute < 60; ++minute) {
        chart->StartPoint();
        chart->SetLatest(0, 1 + (minute / 10) % 3 + (minute % 4 == 0 ? 1 : 0));
        chart->SetLatest(1, 1 + (minute * 7 % 5) / 2 + (minute == 20 || minute == 45 ? 4 : 0));
    }
    // Refreshed after the chart is filled so the view draws the hour of data at once.
    window.StatisticsView()->RefreshStatistics();
}

// An IP-echo page on loopback that answers every request with `body`.
class CEchoPage
{
public:
    // Listens on an OS-chosen loopback port. Whenever data arrives on a connection, it is read and
    // dropped and the same HTTP 200 reply with `body` is written before closing, so any request
    // path or method gets the same answer.
    explicit CEchoPage(const QByteArray& body)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, body] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket is the connection's context, so this handler goes away with the
                // socket.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // Built from the port chosen in the constructor, so it is only valid while this object lives.
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// The account dialog, the address dialog with its range off and on, and the public IP check
// (the page's address, then a page that cannot be found), each with `suffix` in its name.
// The relay queue with three waiting messages. The relay is stopped meanwhile, so that it
// does not try them (nothing leaves this machine), and the queue is empty again afterwards.
bool SaveQueueDialog(CServerDlg& window, const QString& output, const QString& suffix)
{
    CServerEngine& engine = window.Engine();
    // Remembered so the relay is started again only if it was running before.
    const bool relaying = engine.IsRelayRunning();
    engine.StopRelayThread();
    const QString queue = engine.Config().MailFolder() + QStringLiteral("/queue");
    // State files live in their own folder under the queue, which must exist before SaveQueueState
    // writes into it.
    QDir().mkpath(QueueStateFolder(queue));
    // Arrival is set an hour before now and the next try `nextInSecs` ahead: 240 s gives four
    // minutes, 4800 s eighty.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct
    {
        const char* id;
        const char* sender;
        const char* recipients;
        int tries;
        qint64 nextInSecs;
        const char* error;
    } messages[] = {
        {"3F2A9C04B7E14D0A9E51C2D7A8B36F10.eml", "<anna@example.com>", "x-receiver: lars@partner.test\r\n",
         1, 240, "mx.partner.test: 451 4.7.1 Greylisted, please try again later"},
        {"81D0E6F5A2C94B3B8F07D1E2C3A4B5C6.eml", "<erik@example.com>",
         "x-receiver: orders@supplier.test\r\nx-receiver: billing@supplier.test\r\n", 4, 4800,
         "mail.supplier.test: cannot connect to 192.0.2.25 port 25: connection refused"},
        {"C7B5E3A1D9F84C6E8A2B4D6F8E0C1A3B.eml", "<anna@example.com>", "x-receiver: info@newclient.test\r\n",
         0, 0, ""},
    };
    QStringList written;
    // Each message file is an x-sender line, one x-receiver line per recipient and a short body;
    // only messages with tries > 0 get a state file, so the third one has none.
    for (const auto& m : messages) {
        const QString path = queue + u'/' + QLatin1String(m.id);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray("x-sender: ") + m.sender + "\r\n" + m.recipients
                       + "Subject: Offer\r\n\r\nHello.\r\n");
        // Recorded even when the write failed, so the cleanup below covers every path it may have
        // created.
        written.append(path);
        if (m.tries > 0) {
            SQueueState state;
            state.arrival = now.addSecs(-3600);
            state.tries = m.tries;
            state.nextTry = now.addSecs(m.nextInSecs);
            state.lastError = QLatin1String(m.error);
            QString error;
            // A failure to write the state is not checked; the picture is taken either way.
            SaveQueueState(QueueStateFolder(queue) + u'/' + QLatin1String(m.id), state, &error);
            written.append(QueueStateFolder(queue) + u'/' + QLatin1String(m.id));
        }
    }
    bool ok;
    {
        // The dialog lives in its own block so it is destroyed before the files it lists are
        // removed.
        CQueueDlg dialog(engine, &window);
        // Selects the second row so the picture shows a selected entry.
        dialog.List()->topLevelItem(1)->setSelected(true);
        dialog.show();
        ok = Save(&dialog, output, QStringLiteral("queue-dialog") + suffix);
    }
    // Removes every message and state file written above, leaving the queue as it was.
    for (const QString& path : written)
        QFile::remove(path);
    if (relaying)
        engine.StartRelayThread();
    return ok;
}

bool SaveDialogs(CServerDlg& window, const QString& output, const QString& suffix)
{
    bool ok = true;
    CUserAccountDlg account(&window);
    account.SetAccount({QStringLiteral("anna"), QStringLiteral("Anna Berg"), QStringLiteral("secret")}, false);
    account.show();
    ok = Save(&account, output, QStringLiteral("user-account-dialog") + suffix) && ok;

    // Same dialog class twice: an empty third argument gives the single-address form, a filled one
    // the range form.
    CIpAddressDlg single(&window, QStringLiteral("Add IP address"));
    single.SetEntry(QStringLiteral("Old mail gateway"), QStringLiteral("10.0.0.25"), QString());
    single.show();
    ok = Save(&single, output, QStringLiteral("ip-address-dialog") + suffix) && ok;
    CIpAddressDlg range(&window, QStringLiteral("Edit IP address"));
    range.SetEntry(QStringLiteral("Office network"), QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.254"));
    range.show();
    ok = Save(&range, output, QStringLiteral("ip-address-range-dialog") + suffix) && ok;

    ok = SaveQueueDialog(window, output, suffix) && ok;

    CSettingsStore& store = window.Engine().Store();
    // Handed to both check dialogs, so the two pictures differ only in whether the page could be
    // fetched.
    const QStringList privateOnly{QStringLiteral("127.0.0.1"), QStringLiteral("192.168.1.20")};
    CEchoPage page("81.2.69.160\n");
    // The check reads its URL from this setting, so it must be written before the dialog is built.
    store.WriteProfileString(Keys::kRemoteIp, Keys::kWebSite, page.Url());
    {
        CPublicIpDlg check(window.Engine().Settings(), &window, privateOnly);
        check.show();
        // Save runs only when WaitFor succeeds; a check still busy after a minute gives false and
        // no picture.
        ok = WaitFor([&] { return check.IsDone(); }) && Save(&check, output, QStringLiteral("public-ip") + suffix) && ok;
    }
    {
        // Nobody listens on port 1 of loopback: the page cannot be fetched.
        store.WriteProfileString(Keys::kRemoteIp, Keys::kWebSite, QStringLiteral("http://127.0.0.1:1/"));
        // A new dialog after the setting changed, so this check reads the unreachable URL.
        CPublicIpDlg check(window.Engine().Settings(), &window, privateOnly);
        check.show();
        ok = WaitFor([&] { return check.IsDone(); }) && Save(&check, output, QStringLiteral("public-ip-failed") + suffix)
             && ok;
    }
    return ok;
}

QPalette DarkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x30), base(0x1e, 0x1f, 0x22), text(0xe3, 0xe5, 0xe8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3d, 0x41));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xb0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8d, 0x91));
    // A link colour chosen for light backgrounds, as many dark palettes leave it.
    p.setColor(QPalette::Link, QColor(0x2a, 0x62, 0xb8));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4d, 0x52));
    p.setColor(QPalette::Midlight, QColor(0x3f, 0x42, 0x46));
    p.setColor(QPalette::Mid, QColor(0x25, 0x26, 0x29));
    p.setColor(QPalette::Dark, QColor(0x18, 0x19, 0x1b));
    p.setColor(QPalette::Shadow, Qt::black);
    // One colour for all disabled text roles, so greyed-out controls stay readable on the dark
    // background.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7d, 0x82));
    return p;
}

// One console on its own INI file in the work folder, plain.ini or flat.ini, so the two looks
// never share settings. Ports, mail folder and host are written before the window exists, since
// the server starts from the store when the window is shown.
struct SConsole
{
    explicit SConsole(const QString& folder, bool plain)
        : store(QDir(folder).filePath(plain ? QStringLiteral("plain.ini") : QStringLiteral("flat.ini")))
    {
        // Each port is taken from a separate FreePort call.
        store.WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("Port"), FreePort());
        store.WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("SmtpPort"), FreePort());
        store.WriteProfileString(QStringLiteral("Settings"), QStringLiteral("MailFolder"),
                                 QDir(folder).filePath(QStringLiteral("mail/")));
        store.WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("DisableXPLook"), plain ? 1 : 0);
        // The certificate the server makes at its start is for this name, not the machine's.
        store.WriteProfileString(QStringLiteral("Settings"), QStringLiteral("HostName"),
                                 QStringLiteral("mail.example.com"));
        // Created only after every store write above, so the window starts from the finished
        // settings.
        window = std::make_unique<CServerDlg>(store);
        window->show();
        Settle(); // "AutoStart": the server is running
        // FillSampleSettings pumps events so the relay logs its start first; FillSampleLog then
        // clears the log and adds the sample rows.
        FillSampleSettings(*window);
        FillSampleLog(*window);
        FillSampleData(*window, QDir(folder).filePath(QStringLiteral("mail")));
    }
    // Declared before `window`, so the store is built before the window that uses it and destroyed
    // after it.
    CSettingsStore store;
    std::unique_ptr<CServerDlg> window;
};
} // namespace

int main(int argc, char* argv[])
{
    QString scale;
    QString output;
    // "--scale" takes the next argument as its value; any other argument becomes the output
    // folder, the last one winning. A trailing "--scale" without a value is taken as the folder.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--scale") == 0 && i + 1 < argc)
            scale = QString::fromLocal8Bit(argv[++i]);
        else
            output = QString::fromLocal8Bit(argv[i]);
    }
    // Exit code 2 marks wrong usage, apart from 1 for failed pictures.
    if (output.isEmpty()) {
        std::fprintf(stderr, "usage: larkspan-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    // Offscreen unless the caller already chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before QApplication exists, since the scale factor is read at start-up.
    if (!scale.isEmpty())
        qputenv("QT_SCALE_FACTOR", scale.toLatin1());
    QApplication app(argc, argv);
    QDir().mkpath(output);
    // Both consoles build their INI files and mail folders here; the folder is removed when `work`
    // goes out of scope.
    QTemporaryDir work;
    bool ok = true;

    // Kept so the light palette can be restored after the dark run.
    const QPalette light = QApplication::palette();
    QApplication::setStyle(new CFlatStyle());
    {
        SConsole console(work.path(), false);
        CServerDlg& window = *console.window;
        // The scaled child run pictures only the Server Log, the chosen configuration pages and
        // dialogs, and the statistics, then returns before the full set below.
        if (!scale.isEmpty()) {
            window.ShowView(CServerDlg::kViewServerLog);
            // For scale 2 the suffix is "@2x".
            const QString suffix = QStringLiteral("@%1x").arg(scale);
            ok = Save(&window, output, QStringLiteral("server-log") + suffix);
            ok = RenderConfiguration(window, output, suffix, false) && ok;
            window.ShowView(CServerDlg::kViewStatistics);
            WaitFor([&] { return !window.StatisticsView()->Walk().IsRunning(); });
            ok = Save(&window, output, QStringLiteral("statistics") + suffix) && ok;
            window.ExitProgram();
            return ok ? 0 : 1;
        }
        const struct
        {
            int view;
            const char* name;
        } views[] = {{CServerDlg::kViewHome, "home"},
                     {CServerDlg::kViewServerLog, "server-log"},
                     {CServerDlg::kViewConfiguration, "configuration"},
                     {CServerDlg::kViewUserAccounts, "user-accounts"},
                     {CServerDlg::kViewIpFilter, "ip-filter"},
                     {CServerDlg::kViewStatistics, "statistics"}};
        for (const auto& view : views) {
            window.ShowView(view.view);
            // The statistics show the mail store once its count has come back.
            WaitFor([&] { return !window.StatisticsView()->Walk().IsRunning(); });
            ok = Save(&window, output, QLatin1String(view.name)) && ok;
        }
        // The main menu's View and Server menus, with their keys and images.
        for (const char* name : {"viewMainMenu", "serverMenu"}) {
            // Looked up by object name; the popup is placed at the window's top-left so the grab
            // catches the open menu.
            auto* menu = window.findChild<QMenu*>(QLatin1String(name));
            menu->popup(window.mapToGlobal(QPoint(0, 0)));
            ok = Save(menu, output, QStringLiteral("menu-%1").arg(QLatin1String(name) == QLatin1String("serverMenu")
                                                                     ? QStringLiteral("server")
                                                                     : QStringLiteral("view")))
                 && ok;
            menu->close();
        }
        CAboutDlg about(&window);
        about.show();
        ok = Save(&about, output, QStringLiteral("about")) && ok;
        about.close();
        // The full set of configuration pages, dialogs and wizard pages without a suffix.
        ok = RenderConfiguration(window, output, QString(), true) && ok;
        ok = SaveDialogs(window, output, QString()) && ok;

        // The palette applies to the whole application, so every view saved below is drawn dark.
        QApplication::setPalette(DarkPalette());
        const struct
        {
            int view;
            const char* name;
        } darkViews[] = {{CServerDlg::kViewHome, "home-dark"},
                         {CServerDlg::kViewServerLog, "server-log-dark"},
                         {CServerDlg::kViewUserAccounts, "user-accounts-dark"},
                         {CServerDlg::kViewIpFilter, "ip-filter-dark"},
                         {CServerDlg::kViewStatistics, "statistics-dark"}};
        for (const auto& view : darkViews) {
            window.ShowView(view.view);
            ok = Save(&window, output, QLatin1String(view.name)) && ok;
        }
        // Only a subset in the dark look, with "-dark" added to each name.
        ok = RenderConfiguration(window, output, QStringLiteral("-dark"), false) && ok;
        ok = SaveDialogs(window, output, QStringLiteral("-dark")) && ok;
        // Restored before the plain console is built, so its picture uses the light palette.
        QApplication::setPalette(light);
        window.ExitProgram();
    }
    {
        // The Fusion style for the plain look, which this console's INI also sets through
        // DisableXPLook.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        SConsole console(work.path(), true);
        console.window->ShowView(CServerDlg::kViewServerLog);
        ok = Save(console.window.get(), output, QStringLiteral("server-log-plain")) && ok;
        console.window->ExitProgram();
    }

    // The same window at twice the scale, in a process of its own: the scale is read when the
    // application starts.
    QProcess twice;
    // Forwarded so the child's printed paths and errors appear in this process's output.
    twice.setProcessChannelMode(QProcess::ForwardedChannels);
    twice.start(QCoreApplication::applicationFilePath(), {output, QStringLiteral("--scale"), QStringLiteral("2")});
    // Waits at most two minutes; a timeout or a nonzero exit code counts as failure.
    ok = twice.waitForFinished(120000) && twice.exitCode() == 0 && ok;
    return ok ? 0 : 1;
}
