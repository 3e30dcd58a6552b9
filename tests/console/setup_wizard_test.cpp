// The setup wizard built for real, offscreen: what it starts from, what Finish stores (in its
// order, and byte for byte what the settings interface stores for the same changes), that
// Cancel stores nothing, the checks of every page, the password page, the restart offer and
// the help links.
#include "console/command_ids.h"
#include "console/pages/domains_page.h"
#include "console/entry_list.h"
#include "console/pages/general_page.h"
#include "console/help_document.h"
#include "console/views/home_view.h"
#include "console/pages/relay_page.h"
#include "console/wizard/setup_wizard.h"
#include "base/setting_keys.h"
#include "dialog_script.h"
#include "engine/server_engine.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

// Searches only the children of the page the wizard shows now. Each name must therefore exist on
// that page at the moment of the call, because every caller uses the result at once.
QLineEdit* Field(QWizard* wizard, const char* name)
{
    return wizard->currentPage()->findChild<QLineEdit*>(QLatin1String(name));
}

// Reads the whole file for byte-by-byte comparison. A file that cannot be opened yields an empty
// array instead of an error, so a missing file only shows up as a failed comparison.
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Catches the URLs the console hands to the desktop instead of opening a browser.
class CUrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to Open, in arrival order. The help-link test reads it after the wizard has
    // closed.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this by its name, "Open", when it is registered as the handler for
    // the file scheme. That is why it is a slot and why the file ends with its moc include.
    void Open(const QUrl& url) { urls.append(url); }
};

TEST(SetupWizard, FinishStoresThroughTheSettingsInterfaceInItsOrderAndOffersARestart)
{
    // The test waits for the engine to run, so that the changes made by Finish reach a live server
    // and restarting it on the new ports can be checked.
    SConfigConsole console(QMap<QString, QVariant>{});   // the server runs
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRunning(); }));
    CSettingsService& settings = console.window.Engine().Settings();
    // A domain listed before the wizard opens becomes the domain page's prefilled text
    // ("first.test" below).
    ASSERT_TRUE(settings.AddEntry(EList::LocalDomains, "first.test").ok);
    // The copy is taken after the domain is added and before any wizard change. Replaying the
    // wizard's changes on it must then give the same bytes as the live file.
    const QString copy = console.settings.dir.filePath("copy.ini");
    ASSERT_TRUE(QFile::copy(console.settings.IniPath(), copy));

    QStringList order;
    // Records each change signal as it fires, so `order` shows the sequence in which Finish
    // stores. List changes are named by ListInfo and account changes by the word "accounts".
    QObject::connect(&settings, &CSettingsService::ValueChanged, [&](const QString& name) { order.append(name); });
    QObject::connect(&settings, &CSettingsService::ListChanged, [&](EList list) { order.append(ListInfo(list).name); });
    QObject::connect(&settings, &CSettingsService::AccountsChanged, [&] { order.append("accounts"); });

    // Ports free at this moment, so the server can listen on them after the restart.
    const QString pop3 = QString::number(FreeLoopbackPort());
    const QString smtp = QString::number(FreeLoopbackPort());
    const QString smtps = QString::number(FreeLoopbackPort());
    const QString pop3s = QString::number(FreeLoopbackPort());
    const QString mail = console.settings.dir.filePath("wizard mail/");
    QStringList prefilled;
    QList<int> pages;
    // One script step drives the whole modal wizard. On each page it records the page id, reads
    // the prefilled values and overwrites them, then moves on. It returns Ok from the finish page,
    // where the Cancel test below returns Cancel and stores nothing.
    console.script.steps = {[&](QDialog* dialog) {
        auto* wizard = qobject_cast<QWizard*>(dialog);
        pages.append(wizard->currentId());
        wizard->next();
        // Read after next(), so these are the ports page's prefilled values, taken from the
        // console's settings.
        prefilled << Field(wizard, "pop3Port")->text() << Field(wizard, "smtpPort")->text();
        Field(wizard, "pop3Port")->setText(pop3);
        Field(wizard, "smtpPort")->setText(smtp);
        // The mail folder page and the domain page are handled alike: record the id of the page
        // being left, advance, read the prefilled text and overwrite it. "Second.test" carries a
        // capital letter so the checks below can show the case is kept.
        for (const char* name : {"mailFolder", "domain"}) {
            pages.append(wizard->currentId());
            wizard->next();
            prefilled << Field(wizard, name)->text();
            Field(wizard, name)->setText(name == QLatin1String("domain") ? "Second.test" : mail);
        }
        // The domain page's id is never appended, which is why kDomain is absent from the expected
        // page list.
        wizard->next();
        pages.append(wizard->currentId());
        auto* relay = wizard->currentPage()->findChild<QCheckBox*>("relayMessages");
        // Relay starts off with the DNS field disabled. Recording both shows that the click below
        // turns relay on and enables the field.
        prefilled << (relay->isChecked() ? "relay on" : "relay off")
                  << (Field(wizard, "dnsServer")->isEnabled() ? "DNS enabled" : "DNS disabled");
        // click() takes the same path as a mouse click, so whatever the page connects to the box
        // runs as it would for a user.
        relay->click();
        Field(wizard, "dnsServer")->setText("127.0.0.1:5353");
        wizard->next();
        pages.append(wizard->currentId());
        auto* tlsPorts = wizard->currentPage()->findChild<QCheckBox*>("tlsPorts");
        auto* authRequiresTls = wizard->currentPage()->findChild<QCheckBox*>("authRequiresTls");
        // TLS ports start switched on at 465 and 995, with plain-text logins still allowed.
        prefilled << (tlsPorts->isChecked() ? "TLS ports on" : "TLS ports off") << Field(wizard, "smtpsPort")->text()
                  << Field(wizard, "pop3sPort")->text()
                  << (authRequiresTls->isChecked() ? "TLS logins only" : "plain logins too");
        Field(wizard, "smtpsPort")->setText(smtps);
        Field(wizard, "pop3sPort")->setText(pop3s);
        authRequiresTls->click();
        wizard->next();
        pages.append(wizard->currentId());
        // Matching entries let the password page pass. The stored password then shows up as the
        // final "accounts" change.
        Field(wizard, "adminPassword")->setText("Secret1");
        Field(wizard, "confirmPassword")->setText("Secret1");
        wizard->next();
        pages.append(wizard->currentId());
        return QMessageBox::Ok;
    }};
    // The single queued answer: Yes to the restart offer that follows Finish because the ports
    // changed.
    console.script.buttons = {QMessageBox::Yes};   // restart for the new ports
    // Triggering the action runs the wizard under the script above. Pump then lets the restart and
    // view updates happen before the checks.
    console.window.Action(kCmdSetupWizard)->trigger();
    Pump();

    EXPECT_EQ(console.script.dialogCaptions, QStringList{"Mail Server Setup Wizard"});
    EXPECT_EQ(pages, (QList<int>{CSetupWizardSheet::kWelcome, CSetupWizardSheet::kPorts, CSetupWizardSheet::kMailFolder,
                                 CSetupWizardSheet::kRelay, CSetupWizardSheet::kTls, CSetupWizardSheet::kPassword,
                                 CSetupWizardSheet::kFinish}));
    // The prefilled values are the console's own: its two ports, "mail/" under its directory, the
    // domain added above, relay off with DNS disabled, and the TLS defaults.
    EXPECT_EQ(prefilled, (QStringList{QString::number(console.settings.pop3Port), QString::number(console.settings.smtpPort),
                                      console.settings.dir.filePath("mail/"), "first.test", "relay off",
                                      "DNS disabled", "TLS ports on", "465", "995", "plain logins too"}));
    // Finish stores the domain list first, then the single values in page order, then the account.
    // The offline replay below follows the same order.
    EXPECT_EQ(order, (QStringList{"local domains", "MailFolder", "Port", "SmtpPort", "RelayMessages", "DNSServer",
                                  "SmtpsPort", "Pop3sPort", "AuthRequiresTls", "accounts"}));
    ASSERT_EQ(console.script.messages.size(), 1);
    EXPECT_TRUE(console.script.messages[0].contains("Restart the server now?"));

    // The same changes made through the settings interface alone give the very same file.
    CSettingsStore copyStore(copy);
    // A second settings service over the copy, with no server, replays the wizard's changes.
    // Checked boxes appear as "1", which is what the wizard must have stored for the bytes to
    // match.
    CSettingsService offline(copyStore);
    ASSERT_TRUE(offline.AddEntry(EList::LocalDomains, "Second.test").ok);
    ASSERT_TRUE(offline.SetValues({{"MailFolder", mail}, {"Port", pop3}, {"SmtpPort", smtp},
                                   {"RelayMessages", "1"}, {"DNSServer", "127.0.0.1:5353"},
                                   {"SmtpsPort", smtps}, {"Pop3sPort", pop3s}, {"AuthRequiresTls", "1"}}).ok);
    ASSERT_TRUE(offline.SetPassword("admin", "Secret1").ok);
    // Byte equality shows the wizard stores the same values through the same interface and in the
    // same order.
    EXPECT_EQ(console.IniBytes(), FileBytes(copy));

    // The server listens on the new ports, the relay runs, the pages show it all.
    LineClient client(smtp.toInt());
    // A connection counts as a session only once the window's loop has accepted it, so the loop is
    // pumped before the greeting is read.
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().SessionCount() > 0; }));
    // A greeting on the new SMTP port shows the restart bound the ports chosen in the wizard.
    EXPECT_EQ(client.ReadLine(), "220 Larkspan Mail Server");
    // The handshake runs on the session's thread once the window's loop has accepted it.
    LineClient tls(pop3s.toInt());
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().SessionCount() > 1; }));
    // The handshake comes before any read because the POP3S port is encrypted from the first byte.
    EXPECT_TRUE(tls.StartTls());
    EXPECT_EQ(tls.ReadLine(), "+OK Larkspan Mail Server ready");
    // The AuthRequiresTls value stored as "1" reached the engine's running configuration.
    EXPECT_TRUE(console.window.Engine().Config().authRequiresTls);
    // Polled, since the relay starts some time after the restart.
    EXPECT_TRUE(PumpUntil([&] { return console.window.Engine().IsRelayRunning(); }));
    CConfigView& view = console.View();
    EXPECT_EQ(view.GeneralPage()->Pop3Port()->text(), pop3);
    EXPECT_EQ(view.GeneralPage()->MailFolder()->text(), mail);
    EXPECT_TRUE(view.RelayPage()->RelaySwitch()->isChecked());
    EXPECT_TRUE(view.RelayPage()->DnsServer()->isEnabled());
    EXPECT_EQ(view.RelayPage()->DnsServer()->text(), "127.0.0.1:5353");
    CEntryList* domains = view.DomainsPage()->Domains();
    // The wizard's domain is appended after the existing one with its case kept, and the selection
    // moves to it as item 1.
    EXPECT_EQ(domains->Entries(), (QStringList{"first.test", "Second.test"}));
    EXPECT_EQ(domains->List()->currentItem(), domains->List()->topLevelItem(1));
}

TEST(SetupWizard, CancelOnAnyPageStoresNothing)
{
    SConfigConsole console;
    // The wizard is reachable both from the action and from a home view button. The button is the
    // path used below, so both must be enabled.
    EXPECT_TRUE(console.window.Action(kCmdSetupWizard)->isEnabled());
    QToolButton* home = console.window.HomeView()->Button(kCmdSetupWizard);
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->isEnabled());
    // Each cancelled run must leave this byte snapshot unchanged.
    const QByteArray before = console.IniBytes();
    // One run per last page, from welcome to finish inclusive, each cancelled there. This relies
    // on the page ids rising in page order.
    for (int lastPage = CSetupWizardSheet::kWelcome; lastPage <= CSetupWizardSheet::kFinish; ++lastPage) {
        SCOPED_TRACE(lastPage);
        QString placeholder;
        console.script.steps = {[&](QDialog* dialog) {
            auto* wizard = qobject_cast<QWizard*>(dialog);
            // Stops at the target page, or at the finish page if the target is never reached, so
            // next() is never called past the last page.
            while (wizard->currentId() < lastPage && wizard->currentId() != CSetupWizardSheet::kFinish) {
                if (wizard->currentId() == CSetupWizardSheet::kDomain)
                    placeholder = Field(wizard, "domain")->text();
                // Each run that passes the ports page edits the POP3 port, so Cancel must discard
                // edited values, not just untouched ones.
                if (QLineEdit* port = wizard->currentPage()->findChild<QLineEdit*>("pop3Port"))
                    port->setText("2110");
                wizard->next();
            }
            return QMessageBox::Cancel;
        }};
        // A real mouse click on the home button, unlike the action trigger used in the first test.
        QTest::mouseClick(home, Qt::LeftButton);
        Pump();
        EXPECT_EQ(console.IniBytes(), before);
        // Only runs that went past the domain page have read its field.
        if (lastPage > CSetupWizardSheet::kDomain) {
            EXPECT_EQ(placeholder, "example.com");   // no domain yet
        }
    }
    // Across all runs, neither a restart offer nor any refusal came up.
    EXPECT_EQ(console.script.messages, QStringList());
    EXPECT_EQ(console.View().DomainsPage()->Domains()->Entries(), QStringList());
}

TEST(SetupWizard, EachPageChecksWhatItWillStore)
{
    SConfigConsole console;
    // A plain file named "a file" makes any folder path through it impossible to create, for the
    // mail folder case below.
    QFile blocker(console.settings.dir.filePath("a file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Each case types one value into one field and presses Next. A refusal must be the only
    // message and keep the wizard on that page; an empty refusal must let it move on silently. TLS
    // ports accept 0, while the plain ports start at 1.
    const struct
    {
        int page;
        const char* field;
        QString value;
        QString refusal;   // empty: accepted
    } cases[] = {
        {CSetupWizardSheet::kPorts, "pop3Port", "0", "POP3 Port must be a whole number from 1 to 65535."},
        {CSetupWizardSheet::kPorts, "pop3Port", "-1", "POP3 Port must be a whole number from 1 to 65535."},
        {CSetupWizardSheet::kPorts, "smtpPort", "250000", "SMTP Port must be a whole number from 1 to 65535."},
        {CSetupWizardSheet::kPorts, "pop3Port", "70000", "from 1 to 65535"},
        {CSetupWizardSheet::kPorts, "pop3Port", "", "from 1 to 65535"},
        {CSetupWizardSheet::kPorts, "pop3Port", QString::number(console.settings.smtpPort),
         "The POP3 and SMTP ports must differ."},
        {CSetupWizardSheet::kMailFolder, "mailFolder", "", "The mail folder cannot be empty."},
        {CSetupWizardSheet::kMailFolder, "mailFolder", "mail", "must be an absolute path"},
        {CSetupWizardSheet::kMailFolder, "mailFolder", console.settings.dir.filePath("a file/mail/"),
         "cannot be created"},
        {CSetupWizardSheet::kMailFolder, "mailFolder", console.settings.dir.filePath("new/deeper/"), ""},
        {CSetupWizardSheet::kDomain, "domain", "", "The domain name cannot be empty."},
        {CSetupWizardSheet::kDomain, "domain", "my office", "may hold only letters, digits, hyphens and dots"},
        {CSetupWizardSheet::kDomain, "domain", QString(64, 'a') + ".test", "1 to 63 characters"},
        {CSetupWizardSheet::kDomain, "domain", "office", ""},
        {CSetupWizardSheet::kRelay, "dnsServer", "127.0.0.1:0", "must be a number from 1 to 65535"},
        {CSetupWizardSheet::kRelay, "dnsServer", "300.1.1.1", "'300.1.1.1' is not an IP address"},
        {CSetupWizardSheet::kTls, "smtpsPort", QString::number(console.settings.smtpPort),
         QStringLiteral("Port %1 is taken by \"SMTP Port\" already.").arg(console.settings.smtpPort)},
        {CSetupWizardSheet::kTls, "pop3sPort", "465", "Port 465 is taken by \"SMTPS Port\" already."},
        {CSetupWizardSheet::kTls, "smtpsPort", "70000", "SMTPS Port must be a whole number from 0 to 65535."},
        {CSetupWizardSheet::kTls, "smtpsPort", "4650", ""},
        {CSetupWizardSheet::kPassword, "confirmPassword", "other", "The two passwords differ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " '" + c.value.toStdString() + "'");
        int stayedOn = -1;
        console.script.messages.clear();
        // Each run cancels after its one check, so nothing is stored and every case starts from
        // the same settings.
        console.script.steps = {[&](QDialog* dialog) {
            auto* wizard = qobject_cast<QWizard*>(dialog);
            // Advances with the current values of the earlier pages, which must all pass for the
            // wizard to reach c.page.
            while (wizard->currentId() != c.page)
                wizard->next();
            // Typed where the field takes keys; a field that waits for its check box is filled.
            QLineEdit* field = Field(wizard, c.field);
            field->clear();
            // Key clicks do not reach a disabled field, such as the DNS server while relay is off,
            // so such a field is filled directly. The check below confirms the text is exactly the
            // case value.
            if (field->isEnabled())
                QTest::keyClicks(field, c.value);
            else
                field->setText(c.value);
            EXPECT_EQ(field->text(), c.value);
            // When a page's check refuses the value, next() leaves the wizard where it is, and
            // stayedOn records that.
            wizard->next();
            stayedOn = wizard->currentId();
            return QMessageBox::Cancel;
        }};
        console.window.OnCommand(kCmdSetupWizard);
        if (c.refusal.isEmpty()) {
            // An accepted value takes the wizard to another page.
            EXPECT_NE(stayedOn, c.page);
            EXPECT_EQ(console.script.messages, QStringList());
        } else {
            EXPECT_EQ(stayedOn, c.page);
            ASSERT_EQ(console.script.messages.size(), 1);
            EXPECT_TRUE(console.script.messages[0].contains(c.refusal)) << console.script.messages[0].toStdString();
        }
    }
    // The "new/deeper/" case was accepted, yet the folder does not exist. The page only checks
    // that the path can be made, and the cancelled run stores nothing.
    EXPECT_FALSE(QFileInfo::exists(console.settings.dir.filePath("new")));   // checked, not made

    // With a password set there is no password page; a listed domain in another letter case
    // adds nothing.
    CSettingsService& settings = console.window.Engine().Settings();
    // With a password already set, pageIds, read as the wizard opens, lacks the password page.
    ASSERT_TRUE(settings.SetPassword("admin", "pw").ok);
    ASSERT_TRUE(settings.AddEntry(EList::LocalDomains, "office.test").ok);
    QList<int> pages;
    console.script.steps = {[&](QDialog* dialog) {
        auto* wizard = qobject_cast<QWizard*>(dialog);
        pages = wizard->pageIds();
        while (wizard->currentId() != CSetupWizardSheet::kDomain)
            wizard->next();
        // Differs from the listed "office.test" only in letter case, so Finish leaves the list as
        // it was.
        Field(wizard, "domain")->setText("OFFICE.test");
        while (wizard->currentId() != CSetupWizardSheet::kFinish)
            wizard->next();
        return QMessageBox::Ok;
    }};
    console.window.OnCommand(kCmdSetupWizard);
    EXPECT_FALSE(pages.contains(CSetupWizardSheet::kPassword));
    EXPECT_EQ(settings.Entries(EList::LocalDomains), QStringList{"office.test"});
}

TEST(SetupWizard, TheTlsPageProposesTheUsualPortsAndSwitchedOffStoresThemOff)
{
    SConfigConsole console;
    // A set password removes the password page, so Finish needs no password entry.
    ASSERT_TRUE(console.window.Engine().Settings().SetPassword("admin", "pw").ok);
    // Two runs on one console: the first switches TLS off and finishes, the second keeps it on.
    // The second still shows on, 465 and 995, because the page proposes them again while both
    // stored ports are 0.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        QStringList shown;
        console.script.steps = {[&](QDialog* dialog) {
            auto* wizard = qobject_cast<QWizard*>(dialog);
            while (wizard->currentId() != CSetupWizardSheet::kTls)
                wizard->next();
            QWizardPage* page = wizard->currentPage();
            auto* tlsPorts = page->findChild<QCheckBox*>("tlsPorts");
            shown << page->title() << (tlsPorts->isChecked() ? "on" : "off") << Field(wizard, "smtpsPort")->text()
                  << Field(wizard, "pop3sPort")->text()
                  << (page->findChild<QCheckBox*>("authRequiresTls")->isChecked() ? "TLS logins only" : "plain logins too");
            for (QLabel* label : page->findChildren<QLabel*>()) {
                if (label->text().startsWith("Printers and scanners"))
                    shown << label->text();
            }
            if (!on) {
                tlsPorts->click();
                shown << (Field(wizard, "smtpsPort")->isEnabled() ? "ports enabled" : "ports disabled");
                Field(wizard, "smtpsPort")->setText("1");   // not checked, not stored
            }
            while (wizard->currentId() != CSetupWizardSheet::kFinish)
                wizard->next();
            return QMessageBox::Ok;
        }};
        console.window.OnCommand(kCmdSetupWizard);
        // Proposed again while both are off.
        QStringList expected{"Encrypted connections", "on", "465", "995", "plain logins too",
                             "Printers and scanners often send without TLS: leave this off while they log in to send."};
        if (!on)
            expected << "ports disabled";
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(console.script.messages, QStringList());
        // Off stores 0 for both ports; on stores the proposed 465 and 995. The logins box is never
        // clicked here, so "0" is stored both times.
        EXPECT_EQ(console.Stored("SmtpsPort"), on ? "465" : "0");
        EXPECT_EQ(console.Stored("Pop3sPort"), on ? "995" : "0");
        EXPECT_EQ(console.Stored("AuthRequiresTls"), "0");
    }
}

TEST(SetupWizard, HelpLinksOpenTheHelpDocumentAtTheirSections)
{
    ASSERT_FALSE(CHelpDocument::Path().isEmpty()) << "the help document is copied into the build tree";
    // Read so that each linked anchor can be found in it as an id attribute.
    const QByteArray document = FileBytes(CHelpDocument::Path());
    SConfigConsole console;
    CUrlRecorder recorder;
    // Sends file URLs opened through QDesktopServices to the recorder instead of the desktop. The
    // handler is removed once the wizard closes.
    QDesktopServices::setUrlHandler("file", &recorder, "Open");
    QStringList texts;
    console.script.steps = {[&](QDialog* dialog) {
        auto* wizard = qobject_cast<QWizard*>(dialog);
        // Visits every page up to and including finish, clicking a help link where the page has
        // one. Pages without a link add nothing, so seven texts are expected.
        for (;;) {
            if (auto* link = wizard->currentPage()->findChild<QAbstractButton*>("helpLink")) {
                texts.append(link->text());
                link->click();
            }
            if (wizard->currentId() == CSetupWizardSheet::kFinish)
                break;
            wizard->next();
        }
        return QMessageBox::Cancel;
    }};
    console.window.OnCommand(kCmdSetupWizard);
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(texts, (QStringList{"Click here for more information about how to get started",
                                  "Click here for more information about TCP/IP ports",
                                  "Click here for more information about the mail folder",
                                  "Click here for more information about domains",
                                  "Click here for more information about Relay Messages",
                                  "Click here for more information about TLS",
                                  "Click here for more information about user accounts"}));
    QStringList anchors;
    for (const QUrl& url : recorder.urls) {
        // Every link opens the same help document; only the fragment changes from page to page.
        EXPECT_EQ(url.toLocalFile(), CHelpDocument::Path());
        anchors.append(url.fragment());
        EXPECT_TRUE(document.contains("id=\"" + url.fragment().toUtf8() + "\"")) << url.fragment().toStdString();
    }
    // One anchor per link, in page order; the TLS page points at "security".
    EXPECT_EQ(anchors, (QStringList{"getting-started", "ports", "mail-folder", "domains", "relay", "security", "accounts"}));
}

} // namespace

#include "setup_wizard_test.moc"
