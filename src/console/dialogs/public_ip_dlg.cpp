/*
 * Shows the machine's Internet IPv4 address and, when no local address qualifies, fetches an
 * IP-echo page over HTTP instead. The constructor builds the widgets and defers Start() to the
 * event loop. Start() either finishes at once with a local address or calls Download(), which
 * reads the RemoteIP settings, picks a proxy and issues a GET. The reply's finished signal runs
 * OnReplyFinished(), which sets the address or a reason. Each path then ends in Finish(), which
 * shows the verdict, recolours and emits Done(); m_reply holds the one request in flight.
 */
#include "console/dialogs/public_ip_dlg.h"

#include "console/desktop_opener.h"
#include "controls/flat_style.h"
#include "controls/link_button.h"
#include "console/public_address.h"
#include "base/setting_keys.h"
#include "settings/settings_service.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QHostAddress>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {
const char kValid[] = "This IP address seems to be valid.";
const char kNotValid[] = "This is not a valid Internet IP address!";
// An IP-echo page is a line of text; anything much longer is not one.
constexpr qint64 kMaxPageBytes = 64 * 1024;
constexpr int kDefaultProxyPort = 8080;

// Builds the setting's path from the group key, a '/' and `key`, looks up its definition and
// returns its current value.
QString Setting(const CSettingsService& settings, const QString& key)
{
    return settings.Value(*FindSetting(Keys::kRemoteIp + u'/' + key));
}

// "host", "host:port" or "http://host:port"; an invalid proxy when the text is none of these.
QNetworkProxy ParseProxy(const QString& text, const QString& user, const QString& password)
{
    const QUrl url(text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text,
                   QUrl::StrictMode);
    // A DefaultProxy-typed result marks failure, because Download() refuses anything that is not
    // HttpProxy.
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(kDefaultProxyPort)));
    // The password goes with a user name only.
    if (!user.isEmpty()) {
        proxy.setUser(user);
        proxy.setPassword(password);
    }
    return proxy;
}
} // namespace

CPublicIpDlg::CPublicIpDlg(CSettingsService& settings, QWidget* parent, const QStringList& localAddresses)
    : QDialog(parent), m_settings(settings), m_localAddresses(localAddresses)
{
    setObjectName(QStringLiteral("publicIpDialog"));
    setWindowTitle(QStringLiteral("Current IP address"));
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(10);

    auto* note = new QLabel(QStringLiteral("<b>Note:</b><br>This information might not be correct if "
                                           "your computer is behind a router or gateway."),
                            this);
    note->setObjectName(QStringLiteral("publicIpNote"));
    note->setWordWrap(true);
    grid->addWidget(note, 0, 0, 1, 2);

    m_addressEdit = new QLineEdit(this);
    m_addressEdit->setObjectName(QStringLiteral("publicIpAddress"));
    m_addressEdit->setReadOnly(true);
    m_addressEdit->setAccessibleName(QStringLiteral("IP Address"));
    auto* addressLabel = new QLabel(QStringLiteral("IP &Address:"), this);
    addressLabel->setBuddy(m_addressEdit);
    grid->addWidget(addressLabel, 1, 0);
    grid->addWidget(m_addressEdit, 1, 1);

    m_link = new CLinkButton(QString(), this);
    m_link->setObjectName(QStringLiteral("publicIpLink"));
    // A screen reader announces the link by the address it shows; the label beside it says what
    // that is.
    m_link->setAccessibleDescription(QStringLiteral("URL"));
    connect(m_link, &QAbstractButton::clicked, this, [this] {
        if (!m_address.isEmpty())
            CDesktopOpener::Open(this, QUrl(m_link->text()));
    });
    grid->addWidget(new QLabel(QStringLiteral("URL:"), this), 2, 0);
    grid->addWidget(m_link, 2, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("publicIpStatus"));
    m_status->setWordWrap(true);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("publicIpReason"));
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->hide();
    grid->addWidget(new QLabel(QStringLiteral("Status:"), this), 3, 0, Qt::AlignTop);
    grid->addWidget(m_status, 3, 1);
    grid->addWidget(m_detail, 4, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    grid->addWidget(buttons, 5, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 300);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // Both run before any result so the fields, link and colours are set from the start; Finish()
    // calls them again.
    ShowAddress();
    ApplyColours();
    // The dialog appears first; the check runs while it is shown.
    QTimer::singleShot(0, this, &CPublicIpDlg::Start);
}

CPublicIpDlg::~CPublicIpDlg()
{
    // The signals are cut before abort(), because abort() emits finished and OnReplyFinished()
    // would otherwise run on a dialog being destroyed.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

QStringList CPublicIpDlg::InterfaceAddresses()
{
    QStringList addresses;
    // IPv6 is skipped; loopback and private IPv4 addresses stay in, and FirstInternetAddress()
    // judges them.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.append(address.toString());
    }
    return addresses;
}

QString CPublicIpDlg::StatusText() const
{
    return m_status->text();
}

void CPublicIpDlg::SetStatus(const QString& text)
{
    m_status->setText(text);
    m_status->setAccessibleName(QStringLiteral("Status: ") + text);
}

void CPublicIpDlg::ShowAddress()
{
    m_addressEdit->setText(m_address);
    // No address, no link: there is nothing to open.
    m_link->setText(m_address.isEmpty() ? QString() : QStringLiteral("http://") + m_address);
    m_link->setEnabled(!m_address.isEmpty());
}

void CPublicIpDlg::Start()
{
    // A local address that FirstInternetAddress() accepts ends the check without any network
    // request.
    m_address = FirstInternetAddress(m_localAddresses);
    if (!m_address.isEmpty()) {
        Finish();
        return;
    }
    // While the page is fetched the fields show 127.0.0.1. If the settings are refused or the
    // fetch fails, that is still m_address when Finish() judges it.
    m_address = QStringLiteral("127.0.0.1");
    ShowAddress();
    Download();
}

void CPublicIpDlg::Download()
{
    SetStatus(QStringLiteral("Getting IP address from remote server..."));
    // m_url keeps the raw setting for the reason texts. Only an http or https URL with a host goes
    // on; anything else ends in Finish() with a reason.
    m_url = Setting(m_settings, Keys::kWebSite);
    const QUrl url(m_url, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) {
        m_reason = tr("'%1' is not the address of a web page: the setting RemoteIP/WebSite needs "
                      "an http:// or https:// address.").arg(m_url);
        Finish();
        return;
    }
    const QString proxyText = Setting(m_settings, Keys::kProxy);
    if (proxyText.isEmpty()) {
        // The system's configured access (http_proxy and no_proxy); no proxy can reach a page
        // on this machine's own loopback.
        const QHostAddress host(url.host());
        // Literal loopback addresses and "localhost" in any case bypass proxies. Other hosts take
        // the first proxy the system reports for this URL.
        const bool loopback = host.isLoopback() || url.host().compare(u"localhost", Qt::CaseInsensitive) == 0;
        m_network.setProxy(loopback ? QNetworkProxy(QNetworkProxy::NoProxy)
                                    : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)).value(0));
    } else {
        // Proxy credentials come from the settings. A text that ParseProxy() cannot read ends the
        // check with a reason.
        const QNetworkProxy proxy = ParseProxy(proxyText, Setting(m_settings, Keys::kUserName),
                                               Setting(m_settings, Keys::kPassword));
        if (proxy.type() != QNetworkProxy::HttpProxy) {
            m_reason = tr("'%1' is not a proxy: the setting RemoteIP/Proxy needs a host name and "
                          "an optional port, such as proxy.example.com:3128.").arg(proxyText);
            Finish();
            return;
        }
        m_network.setProxy(proxy);
    }

    QNetworkRequest request(url);
    // The default is 30000 ms, so SetTransferTimeout() must come before Start() runs. A reply that
    // stays silent that long arrives in OnReplyFinished() as an error.
    request.setTransferTimeout(m_timeoutMs);
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::requestSent, this,
            [this] { SetStatus(QStringLiteral("Downloading webpage...")); });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        // Nothing reads before the end, so bytesAvailable() grows with the page and this caps it
        // at 64 KB. The abort() then emits finished with m_tooLarge already set.
        if (m_reply->bytesAvailable() > kMaxPageBytes) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &CPublicIpDlg::OnReplyFinished);
}

void CPublicIpDlg::OnReplyFinished()
{
    // m_reply is cleared first so the destructor never aborts a finished reply. deleteLater() is
    // used because this runs inside the reply's own signal.
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    // This is tested before the error because the size abort also leaves an error on the reply.
    if (m_tooLarge) {
        m_reason = tr("The page %1 is larger than %2 KB: it is not an IP-echo page.")
                       .arg(m_url).arg(kMaxPageBytes / 1024);
    } else if (reply->error() != QNetworkReply::NoError) {
        m_reason = tr("The page %1 could not be fetched: %2").arg(m_url, reply->errorString());
    } else {
        m_fetched = true;
        SetStatus(QStringLiteral("Parsing HTML..."));
        // An empty result from ExtractIpFromHtml() leaves m_address empty, with a reason.
        m_address = ExtractIpFromHtml(QString::fromUtf8(reply->read(kMaxPageBytes)));
        if (m_address.isEmpty())
            m_reason = tr("The page %1 shows no IP address.").arg(m_url);
    }
    Finish();
}

void CPublicIpDlg::Finish()
{
    // m_done is set before ApplyColours() so the red can apply. Done() comes last, when every
    // getter already holds the final state.
    m_notInternet = IsNonInternetAddress(m_address);
    ShowAddress();
    SetStatus(QLatin1String(m_notInternet ? kNotValid : kValid));
    m_detail->setText(m_reason);
    m_detail->setVisible(!m_reason.isEmpty());
    m_done = true;
    ApplyColours();
    emit Done();
}

void CPublicIpDlg::ApplyColours()
{
    // The link in the palette's link colour, where that reads on the dialog's background.
    QPalette linkPalette = palette();
    linkPalette.setColor(QPalette::WindowText,
                         CFlatStyle::Readable(linkPalette.color(QPalette::Link), linkPalette.color(QPalette::Window),
                                              linkPalette.color(QPalette::WindowText)));
    m_link->setPalette(linkPalette);
    m_link->setForegroundRole(QPalette::WindowText);

    QPalette statusPalette = palette();
    // Only a finished non-Internet verdict is red; otherwise the status takes the plain palette.
    // For example, a Window lightness of 40 is under 128, so 255,120,120 is used.
    if (m_done && m_notInternet) {
        // Red, lightened on a dark background, where pure red is hard to read.
        const bool dark = statusPalette.color(QPalette::Window).lightness() < 128;
        statusPalette.setColor(QPalette::WindowText, dark ? QColor(255, 120, 120) : QColor(255, 0, 0));
    }
    m_status->setPalette(statusPalette);
}

void CPublicIpDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        ApplyColours();
}
