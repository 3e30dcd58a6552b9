// "What is my IP address?": a small dialog that shows this computer's Internet address. When
// none of the machine's own IPv4 addresses is an Internet address (behind a router they are
// private), it asks the IP-echo web page of "RemoteIP/WebSite", through the proxy the
// "RemoteIP" settings name, and takes the address from the page's text. It then says whether
// the address looks like an Internet address.
//
// The dialog opens at once and fetches in the background while it shows its progress; a page
// that cannot be fetched, or shows no address, is reported with the reason. Main thread only.
#pragma once

#include <QDialog>
#include <QNetworkAccessManager>
#include <QStringList>

class CLinkButton;
class CSettingsService;
class QLabel;
class QLineEdit;
class QNetworkReply;

class CPublicIpDlg : public QDialog
{
    Q_OBJECT
public:
    // Starts the check as soon as the event loop runs, from `localAddresses` (dotted IPv4
    // texts, the machine's own by default) and the settings read now.
    explicit CPublicIpDlg(CSettingsService& settings, QWidget* parent = nullptr,
                          const QStringList& localAddresses = InterfaceAddresses());
    ~CPublicIpDlg() override;

    // The IPv4 addresses of the machine's network interfaces, in their order.
    static QStringList InterfaceAddresses();

    // How long the page may keep the check waiting without sending anything.
    void SetTransferTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    bool IsDone() const { return m_done; }
    QString Address() const { return m_address; }
    // True when the address shown is not an Internet address (the verdict in red).
    bool IsNotInternetAddress() const { return m_notInternet; }
    QString StatusText() const;
    // Why the page gave no address, or empty.
    QString Reason() const { return m_reason; }
    bool FetchedPage() const { return m_fetched; }

signals:
    void Done();

protected:
    void changeEvent(QEvent* event) override;

private:
    void Start();
    void Download();
    void OnReplyFinished();
    void Finish();
    void SetStatus(const QString& text);
    void ShowAddress();
    // The link in the link colour, a failed verdict in red.
    void ApplyColours();

    CSettingsService& m_settings;
    QStringList m_localAddresses;
    QNetworkAccessManager m_network;
    QNetworkReply* m_reply = nullptr;
    QString m_url;
    QString m_address;
    QString m_reason;
    bool m_notInternet = true;
    bool m_done = false;
    bool m_fetched = false;
    bool m_tooLarge = false;
    int m_timeoutMs = 30000;

    QLineEdit* m_addressEdit;
    CLinkButton* m_link;
    QLabel* m_status;
    QLabel* m_detail;
};
