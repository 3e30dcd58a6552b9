/*
 * Builds the setup wizard's pages on a shared base, CSetupPage, which stacks a body of text and
 * fields above a stretch and puts an optional help link at the foot. Each subclass adds its fields
 * to Body() and registers them as wizard fields under names that CSetupWizardSheet fills and reads
 * back, and that later pages read too. Pages with entries override validatePage to check them
 * through the settings service's CheckValues or a free rule function; Refuse shows the reason and
 * returns false so the wizard stays on the page. The relay and TLS pages enable their dependent
 * controls from a check box, both when it toggles and when the page is entered.
 */
#include "console/wizard/setup_pages.h"

#include "accounts/account_rules.h"
#include "console/help_document.h"
#include "console/number_validator.h"
#include "console/product.h"
#include "console/prompt.h"
#include "controls/flat_style.h"
#include "controls/link_button.h"
#include "settings/entry_rules.h"
#include "base/setting_keys.h"
#include "settings/settings_service.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The object name identifies the field, and the spoken name is what screen readers announce.
QLineEdit* Field(QWidget* parent, const char* objectName, const QString& spoken)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    edit->setAccessibleName(spoken);
    return edit;
}

// The width allows seven digits plus 16 pixels of padding, room for any port of up to five digits
// in the field's own font.
QLineEdit* PortField(QWidget* parent, const char* objectName, const QString& spoken)
{
    QLineEdit* edit = Field(parent, objectName, spoken);
    edit->setValidator(new CNumberValidator(edit));
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    return edit;
}
} // namespace

// The body sits above the stretch and the link below it, so the link stays at the foot however
// little text a page has.
CSetupPage::CSetupPage(const QString& title, const QString& helpText, const QString& helpAnchor)
{
    setTitle(title);
    auto* layout = new QVBoxLayout(this);
    m_body = new QVBoxLayout();
    m_body->setSpacing(10);
    layout->addLayout(m_body);
    layout->addStretch(1);
    // An empty help text, as the Finish page passes, adds no link and leaves m_link null.
    if (!helpText.isEmpty()) {
        auto* link = new CLinkButton(helpText, this);
        link->setObjectName(QStringLiteral("helpLink"));
        link->setProperty("helpAnchor", helpAnchor);
        link->setForegroundRole(QPalette::WindowText);
        // helpAnchor is captured by value because the constructor's argument does not outlive it.
        connect(link, &CLinkButton::clicked, this, [this, helpAnchor] { CHelpDocument::Open(this, helpAnchor); });
        layout->addWidget(link, 0, Qt::AlignLeft);
        m_link = link;
        // Applied at once and again on every palette change through changeEvent.
        ApplyLinkColour();
    }
}

void CSetupPage::ApplyLinkColour()
{
    // Returns at once on pages without a link.
    if (!m_link)
        return;
    const QPalette page = palette();
    // The whole page palette is copied and only WindowText replaced, because the link draws in its
    // WindowText role, as the constructor sets.
    QPalette linkPalette = page;
    linkPalette.setColor(QPalette::WindowText,
                         CFlatStyle::Readable(page.color(QPalette::Link), page.color(QPalette::Window),
                                              page.color(QPalette::WindowText)));
    m_link->setPalette(linkPalette);
}

void CSetupPage::changeEvent(QEvent* event)
{
    // Handled before passing the event on; only palette changes matter here.
    if (event->type() == QEvent::PaletteChange)
        ApplyLinkColour();
    QWizardPage::changeEvent(event);
}

QLabel* CSetupPage::AddText(const QString& text)
{
    // Returned so a caller can adjust it, as the TLS page indents one paragraph.
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    m_body->addWidget(label);
    return label;
}

bool CSetupPage::Refuse(const QString& reason)
{
    // Always returns false, so a page can write reason.isEmpty() || Refuse(reason) and get true
    // only when there is no reason.
    CPrompt::Message(this, QMessageBox::Warning, QStringLiteral("Mail Server Setup Wizard"), reason);
    return false;
}

CSetupWelcome::CSetupWelcome()
    : CSetupPage(QStringLiteral("Welcome to %1").arg(QLatin1String(kProductName)),
                 QStringLiteral("Click here for more information about how to get started"),
                 QStringLiteral("getting-started"))
{
    // Only text: this page has no fields and no validatePage, so Next always proceeds.
    setObjectName(QStringLiteral("setupPage1"));
    AddText(QStringLiteral("If you haven't used a Mail Server before, this Wizard can help you configure "
                           "the server in a few simple steps."));
    AddText(QStringLiteral("If you're a more advanced user, you can access the full range of options via "
                           "the View Menu. Click Cancel to close the wizard at any time."));
    AddText(QStringLiteral("This wizard will assist you to:\n"
                           "- Configure POP3 and SMTP Ports.\n"
                           "- Choose the location of the mailboxes.\n"
                           "- Configure the default domain name.\n"
                           "- Enable message relaying."));
}

CSetupPorts::CSetupPorts(const CSettingsService& settings)
    : CSetupPage(QStringLiteral("Configure POP3 and SMTP Ports"),
                 QStringLiteral("Click here for more information about TCP/IP ports"), QStringLiteral("ports")),
      m_settings(settings)
{
    setObjectName(QStringLiteral("setupPage2"));
    setSubTitle(QStringLiteral("Enter the ports on which new connections will be accepted."));
    AddText(QStringLiteral("The default port for POP3 is 110.\nThe default port for SMTP is 25."));
    auto* grid = new QGridLayout();
    // Registered below as pop3Port and smtpPort; the TLS page reads these names too, so renaming
    // them breaks its check.
    m_pop3Port = PortField(this, "pop3Port", QStringLiteral("POP3 port"));
    m_smtpPort = PortField(this, "smtpPort", QStringLiteral("SMTP port"));
    auto* pop3Label = new QLabel(QStringLiteral("POP3 port:"), this);
    pop3Label->setBuddy(m_pop3Port);
    auto* smtpLabel = new QLabel(QStringLiteral("SMTP port:"), this);
    smtpLabel->setBuddy(m_smtpPort);
    grid->addWidget(pop3Label, 0, 0);
    grid->addWidget(m_pop3Port, 0, 1, Qt::AlignLeft);
    grid->addWidget(smtpLabel, 1, 0);
    grid->addWidget(m_smtpPort, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    Body()->addLayout(grid);
    // With no property named, QWizard uses the QLineEdit's text and the QCheckBox's checked state.
    registerField(QStringLiteral("pop3Port"), m_pop3Port);
    registerField(QStringLiteral("smtpPort"), m_smtpPort);
}

bool CSetupPorts::validatePage()
{
    // Both ports go in one call, so the check sees them together.
    const QString reason = m_settings.CheckValues(
        {{Keys::kPort, m_pop3Port->text()}, {Keys::kSmtpPort, m_smtpPort->text()}});
    return reason.isEmpty() || Refuse(reason);
}

CSetupMailFolder::CSetupMailFolder(const CSettingsService& settings)
    : CSetupPage(QStringLiteral("Choose the location of the mailboxes"),
                 QStringLiteral("Click here for more information about the mail folder"),
                 QStringLiteral("mail-folder")),
      m_settings(settings)
{
    setObjectName(QStringLiteral("setupPage3"));
    setSubTitle(QStringLiteral("Enter the folder where the mailboxes should be created."));
    m_mailFolder = Field(this, "mailFolder", QStringLiteral("Mail Folder"));
    auto* label = new QLabel(QStringLiteral("Mail Folder:"), this);
    label->setBuddy(m_mailFolder);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setObjectName(QStringLiteral("browse"));
    // Not auto-default, so Enter in the folder field never presses Browse.
    browse->setAutoDefault(false);
    auto* row = new QHBoxLayout();
    row->addWidget(label);
    row->addWidget(m_mailFolder, 1);
    row->addWidget(browse);
    Body()->addLayout(row);
    registerField(QStringLiteral("mailFolder"), m_mailFolder);
    connect(browse, &QPushButton::clicked, this, &CSetupMailFolder::Browse);
}

void CSetupMailFolder::Browse()
{
    // An empty result means the choice was cancelled, and the typed folder stays.
    const QString folder = CPrompt::MailFolder(this, QStringLiteral("Select a folder:"), m_mailFolder->text());
    if (folder.isEmpty())
        return;
    m_mailFolder->setText(folder);
}

bool CSetupMailFolder::validatePage()
{
    // Trimmed here as Values trims it, so what is checked is what Finish stores.
    const QString reason = m_settings.CheckValues({{Keys::kMailFolder, m_mailFolder->text().trimmed()}});
    return reason.isEmpty() || Refuse(reason);
}

CSetupDomain::CSetupDomain()
    : CSetupPage(QStringLiteral("Configure the default domain name"),
                 QStringLiteral("Click here for more information about domains"), QStringLiteral("domains"))
{
    setObjectName(QStringLiteral("setupPage4"));
    setSubTitle(QStringLiteral("The mail server should have at least one domain to deliver mail to the "
                               "local POP3 mailboxes."));
    AddText(QStringLiteral("For example, with the domain example.com, mail to john@example.com and "
                           "mary@example.com is delivered to the local mailboxes john and mary."));
    m_domain = Field(this, "domain", QStringLiteral("Domain"));
    auto* label = new QLabel(QStringLiteral("Domain:"), this);
    label->setBuddy(m_domain);
    auto* row = new QHBoxLayout();
    row->addWidget(label);
    row->addWidget(m_domain, 1);
    Body()->addLayout(row);
    registerField(QStringLiteral("domain"), m_domain);
}

bool CSetupDomain::validatePage()
{
    // Checked with the domain rules rather than the settings service, since the domain goes to the
    // domain list.
    const QString reason = CheckDomainName(m_domain->text().trimmed());
    return reason.isEmpty() || Refuse(reason);
}

CSetupRelay::CSetupRelay(const CSettingsService& settings)
    : CSetupPage(QStringLiteral("Enable message relaying"),
                 QStringLiteral("Click here for more information about Relay Messages"), QStringLiteral("relay")),
      m_settings(settings)
{
    setObjectName(QStringLiteral("setupPage5"));
    setSubTitle(QStringLiteral("When you enable 'Relay Messages' all messages intended for remote domains "
                               "are forwarded to the appropriate mail server."));
    AddText(QStringLiteral("The DNS server is used to find the correct mail server address. Consult the "
                           "documentation from your ISP for the DNS server address."));
    m_relay = new QCheckBox(QStringLiteral("Relay Messages"), this);
    m_relay->setObjectName(QStringLiteral("relayMessages"));
    m_dnsServer = Field(this, "dnsServer", QStringLiteral("DNS Server"));
    m_dnsLabel = new QLabel(QStringLiteral("DNS Server:"), this);
    m_dnsLabel->setBuddy(m_dnsServer);
    auto* row = new QHBoxLayout();
    row->addWidget(m_dnsLabel);
    row->addWidget(m_dnsServer, 1);
    Body()->addWidget(m_relay);
    Body()->addLayout(row);
    registerField(QStringLiteral("relayMessages"), m_relay);
    registerField(QStringLiteral("dnsServer"), m_dnsServer);
    // Toggling covers later changes; initializePage covers a prefilled state that emitted no
    // toggle.
    connect(m_relay, &QCheckBox::toggled, this, &CSetupRelay::ShowEnabling);
}

void CSetupRelay::initializePage()
{
    // The check box starts unchecked and the DNS field enabled; if Prefill leaves it unchecked no
    // toggle fires, so without this call the field would stay enabled.
    ShowEnabling();
}

void CSetupRelay::ShowEnabling()
{
    m_dnsLabel->setEnabled(m_relay->isChecked());
    m_dnsServer->setEnabled(m_relay->isChecked());
}

bool CSetupRelay::validatePage()
{
    // The DNS entry is checked whether or not relaying is on.
    const QString reason = m_settings.CheckValues({{Keys::kDnsServer, m_dnsServer->text().trimmed()}});
    return reason.isEmpty() || Refuse(reason);
}

CSetupTls::CSetupTls(const CSettingsService& settings)
    : CSetupPage(QStringLiteral("Encrypted connections"),
                 QStringLiteral("Click here for more information about TLS"), QStringLiteral("security")),
      m_settings(settings)
{
    setObjectName(QStringLiteral("setupTls"));
    setSubTitle(QStringLiteral("Mail programs can connect with TLS, so that passwords and messages do not "
                               "cross the network in clear."));
    AddText(QStringLiteral("The server makes its own certificate at its first start; the Security page "
                           "shows its fingerprints for mail programs that pin it. On the usual ports, "
                           "STARTTLS (SMTP) and STLS (POP3) are offered in any case."));
    m_tlsPorts = new QCheckBox(QStringLiteral("Accept TLS connections on their own ports"), this);
    m_tlsPorts->setObjectName(QStringLiteral("tlsPorts"));
    Body()->addWidget(m_tlsPorts);
    auto* grid = new QGridLayout();
    m_smtpsPort = PortField(this, "smtpsPort", QStringLiteral("SMTPS port"));
    m_pop3sPort = PortField(this, "pop3sPort", QStringLiteral("POP3S port"));
    const struct
    {
        const char* label;
        QLineEdit* edit;
    } ports[] = {{"SMTPS port:", m_smtpsPort}, {"POP3S port:", m_pop3sPort}};
    for (int i = 0; i < 2; ++i) {
        auto* label = new QLabel(QLatin1String(ports[i].label), this);
        label->setBuddy(ports[i].edit);
        grid->addWidget(label, i, 0);
        grid->addWidget(ports[i].edit, i, 1, Qt::AlignLeft);
        // Labels and fields both go in the list, four widgets in all, so ShowEnabling dims each
        // label with its field.
        m_portControls << label << ports[i].edit;
    }
    grid->setColumnStretch(1, 1);
    // Indented under the check box that switches them.
    grid->setContentsMargins(20, 0, 0, 0);
    Body()->addLayout(grid);
    // Kept only as a wizard field; Values reads it by name.
    auto* authRequiresTls = new QCheckBox(QStringLiteral("Logins only over TLS"), this);
    authRequiresTls->setObjectName(QStringLiteral("authRequiresTls"));
    Body()->addWidget(authRequiresTls);
    QLabel* why = AddText(QStringLiteral("Printers and scanners often send without TLS: leave this off "
                                         "while they log in to send."));
    why->setContentsMargins(20, 0, 0, 0);
    registerField(QStringLiteral("tlsPorts"), m_tlsPorts);
    registerField(QStringLiteral("smtpsPort"), m_smtpsPort);
    registerField(QStringLiteral("pop3sPort"), m_pop3sPort);
    registerField(QStringLiteral("authRequiresTls"), authRequiresTls);
    connect(m_tlsPorts, &QCheckBox::toggled, this, &CSetupTls::ShowEnabling);
}

// Same reason as the relay page: the enabled state must match a check state set before the page
// was shown.
void CSetupTls::initializePage()
{
    ShowEnabling();
}

void CSetupTls::ShowEnabling()
{
    for (QWidget* control : m_portControls)
        control->setEnabled(m_tlsPorts->isChecked());
}

bool CSetupTls::validatePage()
{
    // With the box clear nothing here is checked; Values then stores 0 for both TLS ports.
    if (!m_tlsPorts->isChecked())
        return true;
    // Checked with the ports of the earlier page, as Finish stores them together; one TLS port
    // after the other, so that a refusal names the port it collides with, not the one typed.
    const SSettingChange pop3{Keys::kPort, field(QStringLiteral("pop3Port")).toString()};
    const SSettingChange smtp{Keys::kSmtpPort, field(QStringLiteral("smtpPort")).toString()};
    const SSettingChange smtps{Keys::kSmtpsPort, m_smtpsPort->text()};
    const SSettingChange pop3s{Keys::kPop3sPort, m_pop3sPort->text()};
    // The first call pairs SMTPS with POP3S set to 0, which this page treats as no port; the
    // second adds POP3S. SMTPS 995 with POP3S 995 passes the first call and is refused by the
    // second, naming SMTPS as the colliding port.
    QString reason = m_settings.CheckValues({smtps, {Keys::kPop3sPort, QStringLiteral("0")}, pop3, smtp});
    if (reason.isEmpty())
        reason = m_settings.CheckValues({pop3s, smtps, pop3, smtp});
    if (!reason.isEmpty())
        return Refuse(reason);
    // toInt() gives 0 for empty text too, so two empty fields with the box checked are refused
    // here.
    if (m_smtpsPort->text().toInt() == 0 && m_pop3sPort->text().toInt() == 0)
        return Refuse(QStringLiteral("Enter at least one TLS port, or clear the check box."));
    return true;
}

CSetupPassword::CSetupPassword()
    : CSetupPage(QStringLiteral("Set the administrator's password"),
                 QStringLiteral("Click here for more information about user accounts"),
                 QStringLiteral("accounts"))
{
    setObjectName(QStringLiteral("setupPassword"));
    setSubTitle(QStringLiteral("The account 'admin' has no password, so it cannot log in over the network."));
    AddText(QStringLiteral("Enter a password for it twice. Leave both fields empty to set one later."));
    auto* grid = new QGridLayout();
    const struct
    {
        const char* label;
        const char* objectName;
    } fields[] = {{"Password:", "adminPassword"}, {"Confirm password:", "confirmPassword"}};
    for (int i = 0; i < 2; ++i) {
        QString spoken = QLatin1String(fields[i].label);
        // chop(1) drops the colon, so the label "Password:" gives the spoken name "Password".
        spoken.chop(1);
        QLineEdit* edit = Field(this, fields[i].objectName, spoken);
        edit->setEchoMode(QLineEdit::Password);
        auto* label = new QLabel(QLatin1String(fields[i].label), this);
        label->setBuddy(edit);
        grid->addWidget(label, i, 0);
        grid->addWidget(edit, i, 1);
        // Registered under the object name; validatePage and the wizard's Values read
        // adminPassword by that name.
        registerField(QLatin1String(fields[i].objectName), edit);
    }
    Body()->addLayout(grid);
}

bool CSetupPassword::validatePage()
{
    const QString password = field(QStringLiteral("adminPassword")).toString();
    if (password != field(QStringLiteral("confirmPassword")).toString())
        return Refuse(QStringLiteral("The two passwords differ."));
    // An empty pair is allowed and skips the password rules, leaving the account without a
    // password.
    const QString reason = password.isEmpty() ? QString() : CheckPassword(password);
    return reason.isEmpty() || Refuse(reason);
}

// The empty help text gives this page no link.
CSetupFinish::CSetupFinish() : CSetupPage(QStringLiteral("Finish"), QString(), QString())
{
    setObjectName(QStringLiteral("setupFinish"));
    AddText(QStringLiteral("You have successfully entered all of the information required to setup %1.\n\n"
                           "To save these settings, click Finish.")
                .arg(QLatin1String(kProductName)));
    // Marks this page as final, so the wizard offers Finish on it.
    setFinalPage(true);
}
