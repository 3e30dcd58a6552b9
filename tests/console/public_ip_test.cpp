// "What is my IP address?" against a small web server on loopback: the address a page shows,
// a page without one, a page not found, a server that never answers, a proxy from the
// settings; and no page at all when the machine has an Internet address of its own. Nothing
// here reaches beyond this machine.
#include "console/command_ids.h"
#include "console/dialogs/public_ip_dlg.h"
#include "console/server_dlg.h"
#include "console_test_support.h"
#include "controls/link_button.h"
#include "base/setting_keys.h"
#include "engine/server_engine.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// An IP-echo page on loopback: every request is answered with `status` and `body`, or, when
// silent, never answered.
class CEchoPage
{
public:
    CEchoPage(QByteArray status, QByteArray body, bool silent = false)
        : m_status(std::move(status)), m_body(std::move(body)), m_silent(silent)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (m_silent || !m_request.contains("\r\n\r\n"))
                        return;
                    ++requests;
                    socket->write("HTTP/1.1 " + m_status + "\r\nContent-Type: text/plain\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }
    int Port() const { return m_server.serverPort(); }
    QByteArray Request() const { return m_request; }

    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_status;
    QByteArray m_body;
    bool m_silent;
    QByteArray m_request;
};

struct SCheck
{
    QString address;
    QString status;
    QString reason;
    bool red;
    bool fetched;
};

// Opens the dialog with `local` as the machine's addresses and waits for its verdict.
SCheck RunCheck(CSettingsService& settings, const QStringList& local, int timeoutMs = 30000)
{
    CPublicIpDlg dialog(settings, nullptr, local);
    dialog.SetTransferTimeout(timeoutMs);
    dialog.show();
    EXPECT_TRUE(PumpUntil([&] { return dialog.IsDone(); }, 60000));
    // The address field and the link say the same as the result.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("publicIpAddress")->text(), dialog.Address());
    EXPECT_EQ(dialog.findChild<CLinkButton*>("publicIpLink")->text(),
              dialog.Address().isEmpty() ? QString() : "http://" + dialog.Address());
    return {dialog.Address(), dialog.StatusText(), dialog.Reason(), dialog.IsNotInternetAddress(),
            dialog.FetchedPage()};
}

const QString kValid = QStringLiteral("This IP address seems to be valid.");
const QString kNotValid = QStringLiteral("This is not a valid Internet IP address!");
const QStringList kPrivateOnly = {"127.0.0.1", "127.0.1.1", "192.168.1.5", "172.20.0.2"};

class PublicIpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loopback pages are asked directly, whatever proxy the environment names.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }
    void SetSite(const QString& url)
    {
        settings.store.WriteProfileString(Keys::kRemoteIp, Keys::kWebSite, url);
    }

    SConsoleSettings settings{{{"AutoStart", 0}}};
    CServerDlg window{settings.store};
    CSettingsService& service = window.Engine().Settings();
};

TEST_F(PublicIpTest, TheEchoPagesAnswers)
{
    const struct
    {
        const char* name;
        QByteArray status;
        QByteArray body;
        QString address;
        bool valid;
        bool fetched;
        const char* reason;   // a part of the reason given; empty: none
    } cases[] = {
        {"address found", "200 OK", "81.2.69.160\n", "81.2.69.160", true, true, ""},
        {"address in markup", "200 OK", "<html><body>Current IP Address: 81.2.69.160</body></html>",
         "81.2.69.160", true, true, ""},
        {"page without an address", "200 OK", "<html>Copyright 2024</html>", "", false, true,
         "shows no IP address"},
        {"a private address", "200 OK", "10.1.2.3", "10.1.2.3", false, true, ""},
        {"page not found", "404 Not Found", "no such page", "127.0.0.1", false, false, "Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEchoPage page(c.status, c.body);
        SetSite(page.Url());
        const SCheck check = RunCheck(service, kPrivateOnly);
        EXPECT_EQ(page.requests, 1);
        EXPECT_EQ(check.address, c.address);
        EXPECT_EQ(check.status, c.valid ? kValid : kNotValid);
        EXPECT_EQ(check.red, !c.valid);
        EXPECT_EQ(check.fetched, c.fetched);
        if (*c.reason)
            EXPECT_TRUE(check.reason.contains(QLatin1String(c.reason))) << check.reason.toStdString();
        else
            EXPECT_EQ(check.reason, "");
    }
}

TEST_F(PublicIpTest, ThePageCannotBeFetched)
{
    // Nobody listens.
    int closedPort = 0;
    {
        CEchoPage gone("200 OK", "");
        closedPort = gone.Port();
    }
    SetSite(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    SCheck check = RunCheck(service, kPrivateOnly);
    EXPECT_EQ(check.address, "127.0.0.1");
    EXPECT_EQ(check.status, kNotValid);
    EXPECT_TRUE(check.reason.contains("could not be fetched")) << check.reason.toStdString();

    // A server that takes the request and never answers: the dialog shows it is downloading,
    // then gives up with the reason.
    CEchoPage silent("200 OK", "", true);
    SetSite(silent.Url());
    {
        CPublicIpDlg dialog(service, nullptr, kPrivateOnly);
        dialog.SetTransferTimeout(500);
        dialog.show();
        EXPECT_TRUE(PumpUntil([&] { return dialog.StatusText() == "Downloading webpage..."; }));
        EXPECT_FALSE(dialog.IsDone());
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(PumpUntil([&] { return dialog.IsDone(); }, 60000));
        EXPECT_EQ(dialog.Address(), "127.0.0.1");
        EXPECT_TRUE(dialog.Reason().contains("could not be fetched")) << dialog.Reason().toStdString();
    }

    // Not a web address: nothing is fetched.
    SetSite("checkip");
    check = RunCheck(service, kPrivateOnly);
    EXPECT_EQ(check.address, "127.0.0.1");
    EXPECT_TRUE(check.reason.contains("RemoteIP/WebSite")) << check.reason.toStdString();
}

TEST_F(PublicIpTest, AnInternetAddressOfTheMachineItselfNeedsNoPage)
{
    CEchoPage page("200 OK", "81.2.69.160");
    SetSite(page.Url());
    const SCheck check = RunCheck(service, {"127.0.0.1", "10.0.0.4", "172.217.16.14"});
    EXPECT_EQ(page.requests, 0);
    EXPECT_EQ(check.address, "172.217.16.14");
    EXPECT_EQ(check.status, kValid);
    EXPECT_FALSE(check.red);
}

TEST_F(PublicIpTest, TheProxyOfTheSettingsCarriesTheRequest)
{
    // The loopback server stands in for the proxy: it is asked for the page by its full address.
    CEchoPage proxy("200 OK", "81.2.69.160");
    SetSite("http://ip-echo.invalid/where");
    settings.store.WriteProfileString(Keys::kRemoteIp, Keys::kProxy, QStringLiteral("127.0.0.1:%1").arg(proxy.Port()));
    settings.store.WriteProfileString(Keys::kRemoteIp, Keys::kUserName, "office");
    const SCheck check = RunCheck(service, kPrivateOnly);
    EXPECT_EQ(check.address, "81.2.69.160");
    EXPECT_TRUE(proxy.Request().startsWith("GET http://ip-echo.invalid/where HTTP/1.1\r\n"))
        << proxy.Request().constData();

    settings.store.WriteProfileString(Keys::kRemoteIp, Keys::kProxy, "proxy:port:x");
    EXPECT_TRUE(RunCheck(service, kPrivateOnly).reason.contains("RemoteIP/Proxy"));
}

TEST_F(PublicIpTest, TheHelpMenuOpensTheDialog)
{
    CEchoPage page("200 OK", "81.2.69.160");
    SetSite(page.Url());
    window.show();
    SPrompts prompts;
    QString address;
    prompts.fillDialog = [&](QDialog& dialog) {
        auto* check = qobject_cast<CPublicIpDlg*>(&dialog);
        EXPECT_TRUE(check);
        if (!check)
            return false;
        EXPECT_EQ(check->windowTitle(), "Current IP address");
        EXPECT_TRUE(PumpUntil([&] { return check->IsDone(); }, 60000));
        address = check->Address();
        return true;
    };
    QAction* item = window.Action(kCmdWhatIsMyIp);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_EQ(prompts.dialogs, 1);
    // The page's address, unless this machine has an Internet address of its own.
    EXPECT_TRUE(address == "81.2.69.160" || (page.requests == 0 && !address.isEmpty())) << address.toStdString();
}

} // namespace
