// The pages of the setup wizard (CSetupWizardSheet), in their order: welcome, the two ports,
// the mail folder, the default domain, relaying with its DNS server, encrypted connections
// (the implicit TLS ports and logins only over TLS), the administrator's
// password (only while the admin account has none) and the end. Each page with fields checks
// them with the settings interface's rules when it is left, and says what is wrong in a
// message; nothing is stored before Finish. Main thread only.
#pragma once

#include <QList>
#include <QWizardPage>

class CSettingsService;
class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// What the pages share: the help link at the foot (every page but the last) and the texts.
class CSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    CSetupPage(const QString& title, const QString& helpText, const QString& helpAnchor);

protected:
    // A paragraph of the page's text.
    QLabel* AddText(const QString& text);
    // A checked value refused: says why, keeps the user on the page.
    bool Refuse(const QString& reason);
    QVBoxLayout* Body() const { return m_body; }
    void changeEvent(QEvent* event) override;

private:
    // The link in the palette's link colour where that reads well on the page, else in its text
    // colour (dark palettes often keep a link colour made for light backgrounds).
    void ApplyLinkColour();

    QVBoxLayout* m_body = nullptr;
    QWidget* m_link = nullptr;
};

class CSetupWelcome : public CSetupPage
{
    Q_OBJECT
public:
    CSetupWelcome();
};

class CSetupPorts : public CSetupPage
{
    Q_OBJECT
public:
    explicit CSetupPorts(const CSettingsService& settings);
    bool validatePage() override;

private:
    const CSettingsService& m_settings;
    QLineEdit* m_pop3Port = nullptr;
    QLineEdit* m_smtpPort = nullptr;
};

class CSetupMailFolder : public CSetupPage
{
    Q_OBJECT
public:
    explicit CSetupMailFolder(const CSettingsService& settings);
    bool validatePage() override;

private:
    void Browse();

    const CSettingsService& m_settings;
    QLineEdit* m_mailFolder = nullptr;
};

class CSetupDomain : public CSetupPage
{
    Q_OBJECT
public:
    CSetupDomain();
    bool validatePage() override;

private:
    QLineEdit* m_domain = nullptr;
};

class CSetupRelay : public CSetupPage
{
    Q_OBJECT
public:
    explicit CSetupRelay(const CSettingsService& settings);
    void initializePage() override;
    bool validatePage() override;

private:
    void ShowEnabling();

    const CSettingsService& m_settings;
    QCheckBox* m_relay = nullptr;
    QLabel* m_dnsLabel = nullptr;
    QLineEdit* m_dnsServer = nullptr;
};

// The implicit TLS ports, on by default with the usual 465 and 995 while none is set, and
// logins only over TLS, off by default (printers and scanners often send without TLS).
class CSetupTls : public CSetupPage
{
    Q_OBJECT
public:
    explicit CSetupTls(const CSettingsService& settings);
    void initializePage() override;
    bool validatePage() override;

private:
    void ShowEnabling();

    const CSettingsService& m_settings;
    QCheckBox* m_tlsPorts = nullptr;
    QList<QWidget*> m_portControls;
    QLineEdit* m_smtpsPort = nullptr;
    QLineEdit* m_pop3sPort = nullptr;
};

// Asked only while the admin account has no password: such an account cannot log in over
// the network. Both fields empty leave it without one.
class CSetupPassword : public CSetupPage
{
    Q_OBJECT
public:
    CSetupPassword();
    bool validatePage() override;
};

class CSetupFinish : public CSetupPage
{
    Q_OBJECT
public:
    CSetupFinish();
};
