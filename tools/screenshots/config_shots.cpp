/*
 * Drives the console's Configuration view, its list-entry editor dialogs and the setup wizard
 * through their pages and writes a PNG of each through SaveShot from main.cpp. FillSampleSettings
 * must run first, writing lists, accounts and values into the window's settings service so the
 * pages have something to show, then pumping the event loop so the engine reacts before anything
 * is grabbed. RenderConfiguration switches to the Configuration view and steps its tabs, then
 * builds a fresh set of editor dialogs owned by the window, and finally walks a setup wizard with
 * next(). Failures are collected into one result, so each remaining picture is still attempted.
 */
#include "config_shots.h"

#include "console/views/config_view.h"
#include "console/dialogs/predefined_server_dlg.h"
#include "console/dialogs/entry_dialogs.h"
#include "console/server_dlg.h"
#include "console/wizard/setup_wizard.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <cstdio>
#include <memory>
#include <vector>

// Defined in main.cpp: lets pending events settle, grabs the widget and writes FOLDER/NAME.png,
// printing the path on success and returning false when the file cannot be written.
bool SaveShot(QWidget* widget, const QString& folder, const QString& name);

// Everything goes through the engine's settings service, so the Configuration pages read these
// entries back when they are shown.
void FillSampleSettings(CServerDlg& window)
{
    CSettingsService& settings = window.Engine().Settings();
    for (const char* domain : {"example.com", "office.example.com"})
        settings.AddEntry(EList::LocalDomains, QLatin1String(domain));
    // Each account is given as user name, full name and password.
    settings.AddAccount({QStringLiteral("anna"), QStringLiteral("Anna Berg"), QStringLiteral("pw")});
    settings.AddAccount({QStringLiteral("ben"), QStringLiteral("Ben Ortiz"), QStringLiteral("pw")});
    settings.AddEntry(EList::BlockedSenders, QStringLiteral("offers@junk.example.net"));
    settings.AddEntry(EList::BlockedSenders, QStringLiteral("*@spam.example.org"));
    // Two-column list entries are passed as one string with '|' between the columns.
    settings.AddEntry(EList::PredefinedServers, QStringLiteral("partner.example.org|mail.partner.example.org:2525"));
    settings.AddEntry(EList::PredefinedServers, QStringLiteral("*|smtp.provider.example.net"));
    settings.AddEntry(EList::ForwardRules, QStringLiteral("sales@example.com|anna@example.com"));
    settings.AddEntry(EList::ForwardRules, QStringLiteral("info@example.com|ben@example.com"));
    settings.SetValues({{QStringLiteral("HostName"), QStringLiteral("mail.example.com")},
                        {QStringLiteral("DNSServer"), QStringLiteral("192.168.1.1")},
                        {QStringLiteral("RelayMessages"), QStringLiteral("1")},
                        {QStringLiteral("LogLevel"), QStringLiteral("2")}});
    // Shown on the Security page; the running server keeps its free ports until a restart.
    settings.SetValues({{QStringLiteral("SmtpsPort"), QStringLiteral("465")},
                        {QStringLiteral("Pop3sPort"), QStringLiteral("995")},
                        {QStringLiteral("MaxMessageSize"), QStringLiteral("26214400")}});
    // The relay starts on the event that follows; its line comes before the sample log.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

namespace {
// One editor dialog to picture: the file name before the suffix, the dialog it owns, an optional
// window title, the columns handed to SetEntry and the stored line handed alongside them.
struct SDialogShot
{
    const char* name;
    // Owned here, so each dialog is destroyed when the vector from Dialogs goes at the end of
    // RenderConfiguration's loop.
    std::unique_ptr<CEntryDlg> dialog;
    const char* caption;
    QStringList columns;
    // Empty for every shot but the login one, which passes the whole '|'-joined line next to its
    // split columns.
    QString stored;
};

std::vector<SDialogShot> Dialogs(QWidget* owner)
{
    std::vector<SDialogShot> shots;
    shots.push_back({"dialog-email-address", std::make_unique<CEmailAddressDlg>(owner), "Add Email Address",
                  {QStringLiteral("offers@junk.example.net")}, QString()});
    shots.push_back({"dialog-domain", std::make_unique<CDomainDlg>(owner), "Edit Domain",
                  {QStringLiteral("example.com")}, QString()});
    shots.push_back({"dialog-dns-record", std::make_unique<CPredefinedServerDlg>(owner), "Edit DNS Record",
                  {QStringLiteral("partner.example.org"), QStringLiteral("mail.partner.example.org:2525")},
                  QString()});
    // Four '|' separators give five columns; the last one is empty because the line ends in '|'.
    const QString login = QStringLiteral("*|smtp.provider.example.net:587|office@provider.example.net|secret|");
    shots.push_back({"dialog-dns-record-login", std::make_unique<CPredefinedServerDlg>(owner), "Edit DNS Record",
                  login.split(u'|'), login});
    shots.push_back({"dialog-forward-rule", std::make_unique<CForwardRuleDlg>(owner), "Add Forward Rule",
                  {QStringLiteral("sales@example.com"), QStringLiteral("anna@example.com")}, QString()});
    // A null caption leaves the title the dialog sets itself.
    shots.push_back({"dialog-get-mx-record", std::make_unique<CGetMxRecordDlg>(owner), nullptr,
                  {QStringLiteral("someone@example.org")}, QString()});
    return shots;
}
} // namespace

// Results are combined as `SaveShot(...) && ok`, so a failed picture never skips the ones after
// it; only a wizard that will not advance ends the run early.
bool RenderConfiguration(CServerDlg& window, const QString& output, const QString& suffix, bool all)
{
    bool ok = true;
    window.ShowView(CServerDlg::kViewConfiguration);
    QTabWidget* tabs = window.ConfigView()->Tabs();
    const char* pages[] = {"config-general", "config-advanced", "config-domains", "config-relay",
                           "config-forward-rules", "config-security"};
    // The dark and the doubled runs: the Relay page, with its list, and the Security page, with
    // the most text.
    for (int i = 0; i < tabs->count(); ++i) {
        // Without `all` only tabs 3 and 5 are taken, which the pages array names config-relay and
        // config-security.
        if (!all && i != 3 && i != 5)
            continue;
        tabs->setCurrentIndex(i);
        // The whole window is grabbed, not just the tab widget.
        ok = SaveShot(&window, output, QLatin1String(pages[i]) + suffix) && ok;
    }
    // Back to the first tab so the view opens on General again afterwards.
    tabs->setCurrentIndex(0);

    for (SDialogShot& shot : Dialogs(&window)) {
        // Without `all` only the login variant of the DNS record dialog is pictured.
        if (!all && qstrcmp(shot.name, "dialog-dns-record-login") != 0)
            continue;
        if (shot.caption)
            shot.dialog->setWindowTitle(QLatin1String(shot.caption));
        // Filled before show() so the first paint already holds the sample values.
        shot.dialog->SetEntry(shot.columns, shot.stored);
        shot.dialog->show();
        ok = SaveShot(shot.dialog.get(), output, QLatin1String(shot.name) + suffix) && ok;
        shot.dialog->close();
    }

    CSettingsService& settings = window.Engine().Settings();
    CSetupWizardSheet wizard(settings, true, &window);
    // Prefilled from the same settings service, so the wizard pages show the host, ports and relay
    // values set above.
    wizard.Prefill(CSetupWizardSheet::CurrentValues(settings));
    wizard.show();
    const char* wizardPages[] = {"wizard-1-welcome", "wizard-2-ports",    "wizard-3-mail-folder",
                                 "wizard-4-domain",  "wizard-5-relay",    "wizard-6-tls",
                                 "wizard-7-password", "wizard-8-finish"};
    for (int i = 0; i < int(std::size(wizardPages)); ++i) {
        // Without `all` only indices 1 and 5 are saved: wizard-2-ports and wizard-6-tls.
        if (all || i == 1 || i == 5)
            ok = SaveShot(&wizard, output, QLatin1String(wizardPages[i]) + suffix) && ok;
        // The picture of a page is taken before next(), and the last page gets no next(), so it is
        // grabbed as the final picture.
        if (i + 1 < int(std::size(wizardPages))) {
            const int before = wizard.currentId();
            wizard.next();
            // If next() leaves the same page current, saving on would write that page under the
            // following names, so the run stops with false.
            if (wizard.currentId() == before) {
                std::fprintf(stderr, "the wizard stays on page %d\n", before);
                return false;
            }
        }
    }
    // Closed by rejecting rather than by finishing the wizard.
    wizard.reject();
    return ok;
}
