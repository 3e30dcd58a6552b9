/*
 * Assembles the setup wizard from its pages, fills its fields from the current settings and, in
 * RunSetupWizard, stores what was accepted. The sheet's field names must match those the pages
 * register: Prefill writes them and Values reads them back, with trimming and TLS defaults
 * applied. After acceptance the values go out in a fixed order (the domain, one batch of settings,
 * the admin password, then an optional server restart), and the first refusal stops with a warning
 * while earlier steps stay stored.
 */
#include "console/wizard/setup_wizard.h"

#include "accounts/account_store.h"
#include "console/pages/domains_page.h"
#include "console/prompt.h"
#include "console/wizard/setup_pages.h"
#include "base/setting_keys.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QAbstractButton>
#include <QIcon>

namespace {
// Shared by the window title and every message box, so they carry the same caption.
const char kCaption[] = "Mail Server Setup Wizard";

// Rendered from the SVG resource at the device pixel ratio, so the picture stays sharp on
// high-density screens.
QPixmap Picture(const char* name, QSize size, qreal scale)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name))).pixmap(size, scale);
}
} // namespace

CSetupWizardSheet::CSetupWizardSheet(const CSettingsService& settings, bool askPassword, QWidget* parent)
    : QWizard(parent)
{
    setObjectName(QStringLiteral("setupWizard"));
    setWindowTitle(QLatin1String(kCaption));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::HaveHelpButton, false);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    // Read once and used for both the logo and the watermark.
    const qreal scale = devicePixelRatioF();
    setPixmap(QWizard::LogoPixmap, Picture("wizard-header", QSize(48, 48), scale));

    auto* welcome = new CSetupWelcome();
    auto* finish = new CSetupFinish();
    // The watermark stands beside the first and the last page; the others have the header.
    const QPixmap watermark = Picture("wizard-watermark", QSize(164, 314), scale);
    welcome->setPixmap(QWizard::WatermarkPixmap, watermark);
    finish->setPixmap(QWizard::WatermarkPixmap, watermark);
    setPage(kWelcome, welcome);
    setPage(kPorts, new CSetupPorts(settings));
    setPage(kMailFolder, new CSetupMailFolder(settings));
    setPage(kDomain, new CSetupDomain());
    setPage(kRelay, new CSetupRelay(settings));
    setPage(kTls, new CSetupTls(settings));
    // Without this page, hasVisitedPage(kPassword) stays false and Values reads no password.
    if (askPassword)
        setPage(kPassword, new CSetupPassword());
    setPage(kFinish, finish);
    setStartId(kWelcome);
    setMinimumSize(540, 380);
}

CSetupWizardSheet::SValues CSetupWizardSheet::CurrentValues(const CSettingsService& settings)
{
    // FindSetting is dereferenced unchecked, so every key used below must be a known setting.
    auto value = [&](const QString& name) { return settings.Value(*FindSetting(name)); };
    SValues values;
    values.pop3Port = value(Keys::kPort);
    values.smtpPort = value(Keys::kSmtpPort);
    values.mailFolder = value(Keys::kMailFolder);
    const QStringList domains = settings.Entries(EList::LocalDomains);
    // With no local domain yet, the field starts with the placeholder rather than empty.
    values.domain = domains.isEmpty() ? QLatin1String(kPlaceholderDomain) : domains.first();
    // Only the exact text "1" counts as on.
    values.relay = value(Keys::kRelayMessages) == u"1";
    values.dnsServer = value(Keys::kDnsServer);
    values.smtpsPort = value(Keys::kSmtpsPort);
    values.pop3sPort = value(Keys::kPop3sPort);
    // Encrypted connections are proposed with their usual ports until some are set.
    if (values.smtpsPort == u"0" && values.pop3sPort == u"0") {
        values.smtpsPort = QLatin1String(kProposedSmtpsPort);
        values.pop3sPort = QLatin1String(kProposedPop3sPort);
    }
    // The TLS box always starts checked, even when the stored ports were both 0.
    values.tlsPorts = true;
    values.authRequiresTls = value(Keys::kAuthRequiresTls) == u"1";
    return values;
}

void CSetupWizardSheet::Prefill(const SValues& values)
{
    // Each name must match a registerField name in the pages; QWizard warns and sets nothing for
    // an unknown name.
    setField(QStringLiteral("pop3Port"), values.pop3Port);
    setField(QStringLiteral("smtpPort"), values.smtpPort);
    setField(QStringLiteral("mailFolder"), values.mailFolder);
    setField(QStringLiteral("domain"), values.domain);
    setField(QStringLiteral("relayMessages"), values.relay);
    setField(QStringLiteral("dnsServer"), values.dnsServer);
    setField(QStringLiteral("tlsPorts"), values.tlsPorts);
    setField(QStringLiteral("smtpsPort"), values.smtpsPort);
    setField(QStringLiteral("pop3sPort"), values.pop3sPort);
    setField(QStringLiteral("authRequiresTls"), values.authRequiresTls);
}

CSetupWizardSheet::SValues CSetupWizardSheet::Values() const
{
    SValues values;
    values.pop3Port = field(QStringLiteral("pop3Port")).toString();
    values.smtpPort = field(QStringLiteral("smtpPort")).toString();
    values.mailFolder = field(QStringLiteral("mailFolder")).toString().trimmed();
    values.domain = field(QStringLiteral("domain")).toString().trimmed();
    values.relay = field(QStringLiteral("relayMessages")).toBool();
    values.dnsServer = field(QStringLiteral("dnsServer")).toString().trimmed();
    values.tlsPorts = field(QStringLiteral("tlsPorts")).toBool();
    // A cleared box sends 0 for both ports, whatever the fields still hold.
    values.smtpsPort = values.tlsPorts ? field(QStringLiteral("smtpsPort")).toString() : QStringLiteral("0");
    values.pop3sPort = values.tlsPorts ? field(QStringLiteral("pop3sPort")).toString() : QStringLiteral("0");
    values.authRequiresTls = field(QStringLiteral("authRequiresTls")).toBool();
    // Only a visited password page supplies one; otherwise adminPassword stays empty and is not
    // stored.
    if (hasVisitedPage(kPassword))
        values.adminPassword = field(QStringLiteral("adminPassword")).toString();
    return values;
}

void RunSetupWizard(QWidget* parent, CServerEngine& engine, CDomainsPage& domains)
{
    CSettingsService& settings = engine.Settings();
    // The page is offered only when the built-in account appears among those without a password,
    // compared without regard to case.
    const bool askPassword = engine.Accounts().AccountsWithoutPassword().contains(
        CAccountStore::BuiltInAccount().userName, Qt::CaseInsensitive);
    CSetupWizardSheet sheet(settings, askPassword, parent);
    sheet.Prefill(CSetupWizardSheet::CurrentValues(settings));
    // Anything but Accepted, such as Cancel, stores nothing.
    if (CPrompt::Exec(sheet) != QDialog::Accepted)
        return;

    const CSetupWizardSheet::SValues values = sheet.Values();
    // Returns true after showing the refusal, so each step can be written as if (refused(...))
    // return.
    auto refused = [&](const SChangeResult& result) {
        if (result.ok)
            return false;
        CPrompt::Message(parent, QMessageBox::Warning, QLatin1String(kCaption), result.text);
        return true;
    };
    // The domain goes first; if it is refused, none of the settings below are stored.
    if (refused(domains.AddDomain(values.domain)))
        return;
    const QString relay = values.relay ? QStringLiteral("1") : QStringLiteral("0");
    // All port, folder, relay and TLS settings go in one call and succeed or are refused together.
    if (refused(settings.SetValues({{Keys::kMailFolder, values.mailFolder},
                                    {Keys::kPort, values.pop3Port},
                                    {Keys::kSmtpPort, values.smtpPort},
                                    {Keys::kRelayMessages, relay},
                                    {Keys::kDnsServer, values.dnsServer},
                                    {Keys::kSmtpsPort, values.smtpsPort},
                                    {Keys::kPop3sPort, values.pop3sPort},
                                    {Keys::kAuthRequiresTls, values.authRequiresTls ? QStringLiteral("1")
                                                                                    : QStringLiteral("0")}})))
        return;
    // An empty password skips the call, leaving the account as it was.
    if (!values.adminPassword.isEmpty()
        && refused(settings.SetPassword(CAccountStore::BuiltInAccount().userName, values.adminPassword)))
        return;
    // Asked only when new ports await a restart; Stop then Start makes the server listen on them.
    if (settings.PortsWaitForRestart()
        && CPrompt::Message(parent, QMessageBox::Question, QLatin1String(kCaption),
                            QStringLiteral("The server still listens on its old ports; the new ports "
                                           "take effect when it starts again.\n\nRestart the server now?"),
                            QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes) {
        engine.Stop();
        engine.Start();
    }
}
