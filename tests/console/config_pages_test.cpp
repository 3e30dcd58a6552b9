// The five configuration pages built for real, offscreen, and driven through their widgets:
// every control with its setting, range and moment of effect; the list rules with their
// editors; the catch-all list; the relay switch; "&Test DNS..." against a loopback DNS server;
// a mail folder changed while the server runs; and the whole set-up through the console only,
// with real mail clients.
#include "console/pages/advanced_page.h"
#include "console/command_ids.h"
#include "console/dialogs/predefined_server_dlg.h"
#include "console/pages/domains_page.h"
#include "console/entry_list.h"
#include "console/pages/forward_rules_page.h"
#include "console/pages/general_page.h"
#include "console/pages/relay_page.h"
#include "base/list_archive.h"
#include "base/setting_keys.h"
#include "dialog_script.h"
#include "engine/server_engine.h"
#include "relay/peers/dns_packet.h"
#include "relay/peers/udp_peer.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWizard>
#include <gtest/gtest.h>

namespace {

// Finds a page by objectName anywhere under the configuration view, returning null when nothing
// matches.
QWidget* Page(SConfigConsole& console, const char* name)
{
    return console.View().findChild<QWidget*>(QLatin1String(name));
}

template <typename T>
T* Control(SConfigConsole& console, const char* page, const char* name)
{
    // Returns null both when the page is missing and when no child of type T has the name, which
    // is why callers assert on the result.
    QWidget* widget = Page(console, page);
    return widget ? widget->findChild<T*>(QLatin1String(name)) : nullptr;
}

QString AnswerLine(SConfigConsole& console, const char* page)
{
    // Assumes the page exists and holds a QLabel named "answerLine"; neither lookup is checked
    // before use.
    return Page(console, page)->findChild<QLabel*>("answerLine")->text();
}

TEST(ConfigPages, EveryFieldStoresItsSettingWithinItsRangeAndSaysWhenItTakesEffect)
{
    // RelayMessages is 1 so that the relay page's fields are enabled and can take typed values.
    SConfigConsole console({{"AutoStart", 0}, {"RelayMessages", 1}});
    const QString next = "Takes effect at the next server start.";
    const QString now = "Takes effect at once.";
    const QString connections = "Takes effect for connections accepted from now on.";
    const QString relay = "Takes effect at the next relay start.";
    // other is a folder beside the test's settings; the cases set both the mail folder and the log
    // path to it, and the Clear check later reads the log there.
    const QString other = console.settings.dir.filePath("other");
    const struct
    {
        const char* page;
        const char* field;
        const char* key;
        QString typed;
        QString stored;   // empty: refused, and the field shows the stored value again
        QString answer;   // the answer line, or a part of the refusal's message
    } cases[] = {
        {"generalPage", "pop3Port", "Port", "2110", "2110", next},
        {"generalPage", "pop3Port", "Port", "2a1b1", "211", next},   // digits only
        // A value out of range is refused with the field's caption; a sign or extra digits are
        // never dropped to make another number of it.
        {"generalPage", "pop3Port", "Port", "0", "", "POP3 Port must be a whole number from 1 to 65535."},
        {"generalPage", "pop3Port", "Port", "-1", "", "POP3 Port must be a whole number from 1 to 65535."},
        {"generalPage", "pop3Port", "Port", "99999", "", "from 1 to 65535"},
        {"generalPage", "pop3Port", "Port", "", "", "from 1 to 65535"},
        {"generalPage", "smtpPort", "SmtpPort", "250000", "", "SMTP Port must be a whole number from 1 to 65535."},
        {"generalPage", "smtpPort", "SmtpPort", "211", "", "The POP3 and SMTP ports must differ."},
        {"generalPage", "smtpPort", "SmtpPort", "2525", "2525", next},
        {"generalPage", "mailFolder", "MailFolder", "relative/mail", "", "must be an absolute path"},
        {"generalPage", "mailFolder", "MailFolder", other + "/", other + "/",
         now + " Mail already stored (mailboxes, queue, drop) stays in the old folder "
             + console.settings.dir.filePath("mail") + "."},
        {"generalPage", "serverId", "ServerID", "Office mail", "Office mail", connections},
        {"generalPage", "logPath", "LogPath", other, other, now},
        {"advancedPage", "connectionsLimit", "ConnectionsLimit", "5", "5", connections},
        {"advancedPage", "connectionsLimit", "ConnectionsLimit", "10001", "", "from 1 to 10000"},
        {"advancedPage", "connectionsLimit", "ConnectionsLimit", "100000", "",
         "Max. connections must be a whole number from 1 to 10000."},
        {"advancedPage", "timeout", "Timeout", "30", "30", now},
        {"advancedPage", "timeout", "Timeout", "0", "", "from 1 to 86400"},
        {"advancedPage", "maxConnectionsPerAddress", "MaxConnectionsPerAddress", "0", "0", connections},
        {"advancedPage", "tlsHandshakeTimeout", "TlsHandshakeTimeout", "0", "", "from 1 to 3600"},
        {"relayPage", "hostName", "HostName", "mail.office.test", "mail.office.test", relay},
        {"relayPage", "hostName", "HostName", "mail office", "", "may hold only letters"},
        {"relayPage", "dnsServer", "DNSServer", "127.0.0.1:5353", "127.0.0.1:5353", relay},
        {"relayPage", "dnsServer", "DNSServer", "300.1.1.1", "", "'300.1.1.1' is not an IP address"},
        {"relayPage", "dnsServer", "DNSServer", "10.0.0.1.5:53", "", "'10.0.0.1.5' is not an IP address"},
        {"relayPage", "maxRecipients", "MaxRecipients", "7", "7", relay},
        {"relayPage", "maxRecipients", "MaxRecipients", "10001", "", "from 0 to 10000"},
        {"relayPage", "maxRecipients", "MaxRecipients", "100000", "",
         "Max. recipients must be a whole number from 0 to 10000."},
        {"relayPage", "relayTimeout", "RelayTimeout", "3600", "3600", relay},
        {"relayPage", "relayTimeout", "RelayTimeout", "3601", "", "Timeout (secs) must be a whole number from 1 to 3600."},
    };
    // For each case the page is shown, the stored value is noted, old messages are cleared and the
    // text is typed; an empty stored value means exactly one refusal message, an unchanged store
    // and the field showing the stored value again.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " typed as '" + c.typed.toStdString() + "'");
        auto* edit = Control<QLineEdit>(console, c.page, c.field);
        ASSERT_TRUE(edit);
        console.View().Tabs()->setCurrentWidget(Page(console, c.page));
        const QString before = console.Stored(c.key);
        console.script.messages.clear();
        Type(edit, c.typed);
        if (c.stored.isEmpty()) {
            ASSERT_EQ(console.script.messages.size(), 1);
            EXPECT_TRUE(console.script.messages[0].contains(c.answer)) << console.script.messages[0].toStdString();
            EXPECT_EQ(console.Stored(c.key), before);
            EXPECT_EQ(edit->text(), before == "<none>" ? edit->text() : before);
        } else {
            EXPECT_TRUE(console.script.messages.isEmpty()) << console.script.messages.join('\n').toStdString();
            // An accepted value must appear in the store and in the field exactly as the case
            // expects, e.g. "2a1b1" is typed but "211" is stored and shown, and the answer line
            // must equal the case's full text.
            EXPECT_EQ(console.Stored(c.key), c.stored);
            EXPECT_EQ(edit->text(), c.stored);
            EXPECT_EQ(AnswerLine(console, c.page), c.answer);
        }
    }
    // The live values follow the store.
    EXPECT_EQ(console.window.Engine().Config().timeout, 30);
    // ConnectionsLimit was accepted as "5" while "10001" and "100000" were refused, so the live
    // config keeps 5.
    EXPECT_EQ(console.window.Engine().Config().connectionsLimit, 5);

    // Check boxes on click; the log level on a choice in its list.
    const struct
    {
        const char* page;
        const char* box;
        const char* key;
        QString answer;
    } boxes[] = {
        {"generalPage", "autoStart", "AutoStart", "Takes effect when the program starts next."},
        {"advancedPage", "authLocal", "AuthLocal", connections},
        {"advancedPage", "authRemote", "AuthRemote", connections},
    };
    // Each box is clicked once, so its stored value flips from its starting state: "0" when it was
    // checked, "1" when it was not.
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.key);
        auto* box = Control<QCheckBox>(console, b.page, b.box);
        ASSERT_TRUE(box);
        const bool was = box->isChecked();
        box->click();
        EXPECT_EQ(console.Stored(b.key), was ? "0" : "1");
        EXPECT_EQ(AnswerLine(console, b.page), b.answer);
    }
    // "&Clear" is the main window's command: the log file (now in the folder set above)
    // starts again.
    Control<QPushButton>(console, "generalPage", "clearLogFile")->click();
    QFile log(other + "/larkmail.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Only the tail is checked: after Clear, the file's last line must be the marker ending in CR
    // LF.
    EXPECT_TRUE(log.readAll().endsWith(" *** CLEARED LOGFILE ***\r\n"));
    auto* level = Control<QComboBox>(console, "generalPage", "logLevel");
    // The list starts at "Trace"; one Down key picks the next entry, which must store "3" and
    // reach the engine's live config at once.
    EXPECT_EQ(level->currentText(), "Trace");
    QTest::keyClick(level, Qt::Key_Down);
    EXPECT_EQ(console.Stored("LogLevel"), "3");
    EXPECT_EQ(console.window.Engine().Config().logLevel, 3);
}

TEST(ConfigPages, PagesShowTheirLabelsColumnsAndButtonsInOrder)
{
    SConfigConsole console;
    QStringList tabs;
    // Tab titles are read in index order, so the expectation fixes both the set of pages and their
    // order.
    for (int i = 0; i < console.View().Tabs()->count(); ++i)
        tabs.append(console.View().Tabs()->tabText(i));
    EXPECT_EQ(tabs, (QStringList{"General", "Advanced", "Domains", "Relay", "Forward Rules", "Security", "Mail Checks",
                                 "Web"}));

    // Every text of a page in the order of its widgets: group titles, labels, check boxes,
    // buttons and list columns.
    auto texts = [&](const char* page) {
        // Collects texts in the order findChildren returns them: group titles, non-empty labels,
        // button texts (check boxes included, since they are buttons) and one "column X" per
        // header column of a tree; empty labels are skipped.
        QStringList found;
        for (QWidget* widget : Page(console, page)->findChildren<QWidget*>()) {
            if (auto* group = qobject_cast<QGroupBox*>(widget))
                found.append(group->title());
            else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
                found.append(label->text());
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                found.append(button->text());
            else if (auto* list = qobject_cast<QTreeWidget*>(widget))
                for (int i = 0; i < list->columnCount(); ++i)
                    found.append("column " + list->headerItem()->text(i));
        }
        return found;
    };
    // The three buttons every entry list shows, in this order, appended after the list's columns
    // in the expectations below.
    const QStringList listButtons{"&Add...", "&Edit...", "&Remove"};
    // The expected list also pins where a hint label sits, e.g. "(0 = off)" between the IMAP port
    // and the SMTP port.
    EXPECT_EQ(texts("generalPage"),
              (QStringList{"General", "..", "&Automatically activate server at startup", "&POP3 Port:",
                           "IMAP P&ort:", "(0 = off)", "&SMTP Port:", "&Mail Folder:", "Server &ID:", "Logging", "..", "&View...", "&Clear",
                           "&Log Level:", "Log &Path:"}));
    EXPECT_EQ(texts("advancedPage"),
              (QStringList{"Server", "Max. connections:", "Timeout (secs):", "Max. connections per address:",
                           "TLS handshake timeout (secs):", "SMTP",
                           "Authentication required for local recipients.",
                           "Authentication required for non-local recipients.", "column Email Address"}
               + listButtons + QStringList{"Catch All Account:", "Block mail from:"}));
    // The domains page holds only its list, whose single column is Domain, followed by its buttons
    // and then one more button.
    EXPECT_EQ(texts("domainsPage"), (QStringList{"column Domain"} + listButtons + QStringList{"DNS and &signing..."}));
    // The relay page's list shows three columns, Domain, Relay to and User, although an entry
    // stores five fields.
    EXPECT_EQ(texts("relayPage"),
              (QStringList{"General", "Re&lay messages", "&Test DNS...", "Server &Hostname:", "DNS &Server:",
                           "&Max. recipients:", "(0 = unlimited)", "Time&out (secs):", "&Queue...",
                           "Pre-defined DNS Records",
                           "Here you can setup domains for which you want no DNS MX lookups to be performed "
                           "on. The specified Mail server will be used instead.",
                           "column Domain", "column Relay to", "column User"}
               + listButtons));
    EXPECT_EQ(texts("forwardRulesPage"), (QStringList{"column From", "column To"} + listButtons));
}

// One entry list under test: first is the entry added, and the other two column sets are checked
// against it for the duplicate rule and the case-only edit.
struct SListCase
{
    const char* name;
    // list is a function so that each case finds its CEntryList in the live view at run time.
    std::function<CEntryList*(CConfigView&)> list;
    EList id;
    const char* addCaption;
    const char* editCaption;
    QStringList first;
    QStringList duplicate;   // the first entry in another letter case
    QStringList caseOnly;    // the first entry with only its letter case changed
};

TEST(ConfigLists, AddEditAndRemoveFollowTheListRules)
{
    // For predefined servers only the first two of five columns are set; for forward rules the
    // case-only edit keeps the first column as it was and changes only the second.
    const SListCase cases[] = {
        {"blocked senders", [](CConfigView& v) { return v.AdvancedPage()->BlockedSenders(); },
         EList::BlockedSenders, "Add Email Address", "Email Address", {"spam@x.test"}, {"SPAM@X.test"},
         {"Spam@X.test"}},
        {"local domains", [](CConfigView& v) { return v.DomainsPage()->Domains(); }, EList::LocalDomains,
         "Add Domain", "Edit Domain", {"office.test"}, {"OFFICE.test"}, {"Office.Test"}},
        {"predefined mail servers", [](CConfigView& v) { return v.RelayPage()->MailServers(); },
         EList::PredefinedServers, "Add DNS Record", "Edit DNS Record", {"partner.test", "mx.partner.test:2525", "", "", ""},
         {"PARTNER.test", "MX.partner.test:2525", "", "", ""}, {"Partner.test", "mx.partner.test:2525", "", "", ""}},
        {"forward rules", [](CConfigView& v) { return v.ForwardRulesPage()->Rules(); }, EList::ForwardRules,
         "Add Forward Rule", "Edit Forward Rule", {"a@x.test", "b@y.test"}, {"A@X.test", "B@y.test"},
         {"a@x.test", "B@Y.test"}},
    };
    // One console serves all four cases in turn; each case ends by removing its only entry, so
    // each list is left empty in the store.
    SConfigConsole console;
    CSettingsService& settings = console.window.Engine().Settings();
    for (const SListCase& c : cases) {
        SCOPED_TRACE(c.name);
        CEntryList* list = c.list(console.View());
        QWidget* page = list;
        // Climbs from the list through its parents to the enclosing CConfigPage, which is then
        // made the current tab before any button is clicked.
        while (page && !qobject_cast<CConfigPage*>(page))
            page = page->parentWidget();
        console.View().Tabs()->setCurrentWidget(page);
        Pump();
        auto stored = [&] { return settings.Entries(c.id); };
        const QString first = JoinEntry(c.id, c.first);

        // Each script step answers one dialog in order; here Fill answers the add editor with the
        // first columns.
        console.script.steps = {console.script.Fill(c.first)};
        list->AddButton()->click();
        EXPECT_EQ(console.script.dialogCaptions.last(), c.addCaption);
        EXPECT_EQ(stored(), QStringList{first});
        EXPECT_EQ(list->Entries(), QStringList{first});
        // The added row becomes the current item, so Edit and Remove later act on it.
        EXPECT_EQ(list->List()->currentItem(), list->List()->topLevelItem(0));

        // A duplicate in another letter case is refused in words; the editor opens again with
        // the text as typed, and the list stays as stored.
        QStringList shownAgain;
        console.script.messages.clear();
        // The first step offers the duplicate and is refused; the editor then opens again, and the
        // second step records the columns it shows and cancels.
        console.script.steps = {console.script.Fill(c.duplicate),
                                [&](QDialog* dialog) {
                                    shownAgain = qobject_cast<CEntryDlg*>(dialog)->Columns();
                                    return QMessageBox::Cancel;
                                }};
        list->AddButton()->click();
        ASSERT_EQ(console.script.messages.size(), 1);
        EXPECT_TRUE(console.script.messages[0].contains("is already in the list")) << console.script.messages[0].toStdString();
        // The reopened editor holds the text as typed, not the stored entry.
        EXPECT_EQ(shownAgain, c.duplicate);
        EXPECT_EQ(stored(), QStringList{first});
        EXPECT_EQ(list->List()->topLevelItemCount(), 1);

        // Edit (here by a double click) starts from the row and stores a change of letter case.
        QStringList shown;
        // Fill with &shown records what the editor showed before it fills in the new columns.
        console.script.steps = {console.script.Fill(c.caseOnly, &shown)};
        QTreeWidget* view = list->List();
        const QRect row = view->visualItemRect(view->topLevelItem(0));
        // A click selects the row and a double click at the same point opens the editor on it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row.center());
        Pump();
        EXPECT_EQ(console.script.dialogCaptions.last(), c.editCaption);
        EXPECT_EQ(shown, c.first);
        // A change of letter case only is stored, so an edit of an entry is not refused as a
        // duplicate of itself.
        EXPECT_EQ(stored(), QStringList{JoinEntry(c.id, c.caseOnly)});

        // The last row removed leaves an empty list stored.
        list->RemoveButton()->click();
        EXPECT_EQ(list->List()->topLevelItemCount(), 0);
        QByteArray image;
        const SListInfo& info = ListInfo(c.id);
        // A fresh CSettingsStore reads the ini file directly, bypassing the service;
        // GetProfileBinary must succeed, so the key stays written, and its image must be the
        // encoding of an empty array.
        ASSERT_TRUE(CSettingsStore(console.settings.IniPath()).GetProfileBinary(info.key.section, info.key.entry, &image));
        EXPECT_EQ(image, EncodeStringArray({}));
    }
}

TEST(ConfigLists, StoredTextAfterTheColumnsAndAFullList)
{
    // The same colon-separated group is repeated four times with colons between, giving one long
    // fifth field.
    const QString kPin = QStringLiteral("%1:%1:%1:%1").arg("AB:CD:EF:01:23:45:67:89");
    SConsoleSettings prepared({{"AutoStart", 0}});
    prepared.store.SaveStringArray(Keys::kForwardRules.section, Keys::kForwardRules.entry, 8192,
                                   {"a@x.test|b@y.test|extra"});
    prepared.store.SaveStringArray(Keys::kPredefinedServers.section, Keys::kPredefinedServers.entry, 8192,
                                   {"office.test|smtp.isp.test:587|me|secret|" + kPin});
    // Blocked senders take less than 4096 bytes: 16 entries of 254 characters fit.
    QStringList full;
    // Each entry is 250 copies of one letter plus "@x.t", 254 characters, with letters a to p so
    // no two match; 16 × 254 = 4064, just under the 4096 passed as the limit.
    for (int i = 0; i < 16; ++i)
        full.append(QString(250, QChar(u'a' + i)) + "@x.t");
    prepared.store.SaveStringArray(Keys::kBlockedSenders.section, Keys::kBlockedSenders.entry, 4096, full);
    // This test builds its window from prepared settings, so its own SDialogScript answers the
    // editors opened below.
    SDialogScript script;
    CServerDlg window(prepared.store);
    CConfigView& view = *window.ConfigView();
    CSettingsService& settings = window.Engine().Settings();

    // A forward rule shows its two columns; a change drops what followed a second "|".
    QTreeWidget* rules = view.ForwardRulesPage()->Rules()->List();
    // Only the second field shows in column 1; "extra", the third field, is not shown.
    EXPECT_EQ(rules->topLevelItem(0)->text(1), "b@y.test");
    // The row is made current so that Edit opens on it.
    rules->setCurrentItem(rules->topLevelItem(0));
    script.steps = {script.Fill({"a@x.test", "c@y.test"})};
    view.ForwardRulesPage()->Rules()->EditButton()->click();
    // The edit stores only the two columns, so "extra" is gone from the stored rule.
    EXPECT_EQ(settings.Entries(EList::ForwardRules), QStringList{"a@x.test|c@y.test"});

    // A predefined mail server with a login: the list shows its user, never its password; the
    // editor shows all five fields (the password as dots), and an edit of the server keeps
    // the login.
    CEntryList* servers = view.RelayPage()->MailServers();
    // Three columns are shown, so the password and the fifth field never appear in the list.
    EXPECT_EQ(servers->List()->columnCount(), 3);
    EXPECT_EQ(servers->List()->topLevelItem(0)->text(1), "smtp.isp.test:587");
    EXPECT_EQ(servers->List()->topLevelItem(0)->text(2), "me");
    servers->List()->setCurrentItem(servers->List()->topLevelItem(0));
    QStringList shown;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    script.steps = {[&](QDialog* dialog) {
        auto* editor = qobject_cast<CPredefinedServerDlg*>(dialog);
        // Field 3, the fourth of the five, is the password; its echo mode is recorded before Fill
        // changes anything.
        echo = editor->Field(3)->echoMode();
        // Fill gets only two columns, so the login fields are left as the editor showed them and
        // are kept in the stored entry.
        return script.Fill({"office.test", "mail.isp.test:465"}, &shown)(dialog);
    }};
    servers->EditButton()->click();
    EXPECT_EQ(shown, (QStringList{"office.test", "smtp.isp.test:587", "me", "secret", kPin}));
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_EQ(settings.Entries(EList::PredefinedServers), QStringList{"office.test|mail.isp.test:465|me|secret|" + kPin});
    // A new login typed in the editor is stored as typed, the password with its spaces.
    script.steps = {script.Fill({"office.test", "mail.isp.test:465", "you", " new pass ", ""})};
    servers->EditButton()->click();
    // The empty fifth field leaves no trailing "|" in the stored entry, and the password keeps its
    // leading and trailing spaces.
    EXPECT_EQ(settings.Entries(EList::PredefinedServers), QStringList{"office.test|mail.isp.test:465|you| new pass "});

    // A list over its limit is refused with the reason; the screen keeps what is stored.
    script.steps = {script.Fill({"one.more@x.test"})};
    // One more entry would push the list past its 4096 limit, so the add is refused with one
    // message.
    view.AdvancedPage()->BlockedSenders()->AddButton()->click();
    ASSERT_EQ(script.messages.size(), 1);
    EXPECT_TRUE(script.messages[0].startsWith("The list of blocked senders is full")) << script.messages[0].toStdString();
    // The list on screen still shows exactly the 16 stored entries.
    EXPECT_EQ(view.AdvancedPage()->BlockedSenders()->Entries(), full);
}

TEST(ConfigPages, TheCatchAllListNamesAStoredNameThatIsNoAccount)
{
    // The stored catch-all name "ghost" belongs to no account.
    SConfigConsole console({{"AutoStart", 0}, {"CatchAllAccount", "ghost"}});
    CSettingsService& settings = console.window.Engine().Settings();
    ASSERT_TRUE(settings.AddAccount({"bob", "Bob", "pw"}).ok);
    console.View().Tabs()->setCurrentWidget(console.View().AdvancedPage());
    Pump();
    QComboBox* catchAll = console.View().AdvancedPage()->CatchAll();
    // Three entries are offered: the stale name is marked and listed last, directly below "bob".
    EXPECT_EQ(catchAll->count(), 3);
    EXPECT_EQ(catchAll->currentText(), "ghost (no such account)");
    EXPECT_EQ(console.Stored("CatchAllAccount"), "ghost");

    // Picking an account stores it; the stale name is gone from the list.
    QTest::keyClick(catchAll, Qt::Key_Up);   // from the last entry to "bob"
    EXPECT_EQ(console.Stored("CatchAllAccount"), "bob");
    // Once an account is chosen the stale entry is dropped, leaving two.
    EXPECT_EQ(catchAll->count(), 2);
    EXPECT_EQ(catchAll->currentText(), "bob");

    // Accounts made elsewhere are in the list when the page is shown again.
    ASSERT_TRUE(CSettingsService(console.settings.store).AddAccount({"carol", "", "pw"}).ok);
    // Switching to the first tab and back shows the page again, which must refresh its list to
    // three entries and keep "bob" current.
    console.View().Tabs()->setCurrentIndex(0);
    console.View().Tabs()->setCurrentWidget(console.View().AdvancedPage());
    Pump();
    EXPECT_EQ(catchAll->count(), 3);
    EXPECT_EQ(catchAll->currentText(), "bob");
}

TEST(ConfigPages, TheRelaySwitchEnablesItsFieldsAndSwitchesTheRelayThread)
{
    SConfigConsole console(QMap<QString, QVariant>{});   // "AutoStart": the server runs
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRunning(); }));
    CRelayPage* relay = console.View().RelayPage();
    const QStringList switched{"hostName", "dnsServer", "testDns", "maxRecipients", "relayTimeout"};
    // Names the switched fields that are enabled, in the order of switched, so comparing against
    // switched checks all five and their order.
    auto enabled = [&] {
        QStringList on;
        for (const QString& name : switched) {
            if (relay->findChild<QWidget*>(name)->isEnabled())
                on.append(name);
        }
        return on;
    };
    // The server runs with relaying off, so all five relay fields start disabled.
    EXPECT_EQ(enabled(), QStringList());
    // The predefined servers list stays usable whatever the switch says, here and after the switch
    // is turned off.
    EXPECT_TRUE(relay->MailServers()->AddButton()->isEnabled());

    // The first click turns relaying on: it stores "1", enables the fields and must start the
    // relay thread while the server runs.
    relay->RelaySwitch()->click();
    EXPECT_EQ(console.Stored("RelayMessages"), "1");
    EXPECT_EQ(enabled(), switched);
    EXPECT_TRUE(PumpUntil([&] { return console.window.Engine().IsRelayRunning(); }));
    // The second click turns relaying off again, disabling the fields and stopping the relay
    // thread.
    relay->RelaySwitch()->click();
    EXPECT_EQ(enabled(), QStringList());
    EXPECT_TRUE(PumpUntil([&] { return !console.window.Engine().IsRelayRunning(); }));
    EXPECT_TRUE(relay->MailServers()->AddButton()->isEnabled());
}

// The name a DNS query asks for (the question follows the 12-byte header).
QByteArray QueryName(const QByteArray& query)
{
    QByteArray name;
    // Starting at byte 12, each label is a length byte followed by that many bytes, up to a zero
    // byte; e.g. 2 'm' 'x' 4 't' 'e' 's' 't' 0 gives "mx.test"; the quint8 cast keeps lengths over
    // 127 from turning negative.
    for (int i = 12; i < query.size() && query[i] != 0; i += 1 + quint8(query[i])) {
        if (!name.isEmpty())
            name += '.';
        name += query.mid(i + 1, quint8(query[i]));
    }
    return name;
}

TEST(ConfigPages, TestDnsAsksAwayFromTheWindowAndShowsOneAnswer)
{
    // The peer answers each query by the name asked; returning an empty list sends nothing, which
    // the silent.test case relies on.
    CUdpPeer dns([](const QByteArray& query, int) -> QList<SUdpSend> {
        const QByteArray name = QueryName(query);
        if (name == "mx.test")
            return {{BuildResponse(query, 0x8580, {{"mx.test", 15, CDnsPacket::MxData(10, "mail1.mx.test")},
                                                   {"mx.test", 15, CDnsPacket::MxData(20, "mail2.mx.test")}})}};
        if (name == "none.test")
            return {{BuildResponse(query, 0x8580, {})}};
        // gone.test's reply differs from none.test's only in its flags, and the page must report
        // it as a domain that does not exist.
        if (name == "gone.test")
            return {{BuildResponse(query, 0x8583, {})}};
        return {};   // silent.test: no answer at all
    });
    SConfigConsole console({{"AutoStart", 0}, {"RelayMessages", 1}});
    CRelayPage* relay = console.View().RelayPage();
    relay->SetDnsRetry(200, 2);
    // The DNS server field is set to the loopback peer's address, so Test DNS asks the peer.
    Type(relay->DnsServer(), dns.Server());
    const struct
    {
        const char* typed;
        const char* shown;
        QMessageBox::Icon icon;
    } cases[] = {
        {"someone@MX.Test", "10 mail1.mx.test\n20 mail2.mx.test", QMessageBox::Information},
        {"none.test", "No mail exchanger records for none.test.", QMessageBox::Warning},
        {"<x@gone.test>", "The domain gone.test does not exist.", QMessageBox::Warning},
        {"x@silent.test", "The DNS server did not answer.", QMessageBox::Warning},
    };
    // Each case answers the "Get MX Record" prompt with its text, clicks Test DNS and follows the
    // lookup until one result message is shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        console.script.requests.clear();
        console.script.messages.clear();
        console.script.steps = {console.script.Fill({c.typed})};
        relay->TestDnsButton()->click();
        EXPECT_EQ(console.script.dialogCaptions.last(), "Get MX Record");
        // The lookup runs while the window goes on; the page shows it.
        ASSERT_TRUE(relay->IsTesting());
        EXPECT_FALSE(relay->TestDnsButton()->isEnabled());
        EXPECT_TRUE(AnswerLine(console, "relayPage").startsWith("Asking " + dns.Server() + " for the mail exchangers of "));
        // Switching views away and back during the lookup must neither cancel it nor lose its
        // result.
        console.window.ShowView(CServerDlg::kViewServerLog);
        console.window.ShowView(CServerDlg::kViewConfiguration);
        // Waits up to 30000 ms for the lookup to end; the extra Pump then lets the result message
        // be shown and answered before it is counted.
        ASSERT_TRUE(PumpUntil([&] { return !relay->IsTesting(); }, 30000));
        Pump();
        ASSERT_EQ(console.script.messages.size(), 1);
        EXPECT_EQ(console.script.messages[0], c.shown);
        EXPECT_EQ(console.script.requests.last().icon, c.icon);
        EXPECT_EQ(console.script.requests.last().caption, "Test DNS");
        EXPECT_TRUE(relay->TestDnsButton()->isEnabled());
    }
}

QStringList FoldersIn(const QString& path)
{
    // Lists only subfolder names, sorted by name, so two listings compare equal only when they
    // hold the same folders.
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(ConfigPages, AMailFolderTypedWhileTheServerRunsIsTakenWhenEditingEnds)
{
    SConfigConsole console(QMap<QString, QVariant>{});
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRunning(); }));
    CSettingsService& settings = console.window.Engine().Settings();
    ASSERT_TRUE(settings.AddEntry(EList::LocalDomains, "office.test").ok);
    ASSERT_TRUE(settings.AddAccount({"alice", "Alice", "wonder"}).ok);
    const QString top = console.settings.dir.path();
    const QStringList before = FoldersIn(top);

    // Keystroke by keystroke nothing is made, and the server keeps its folder.
    QLineEdit* field = console.View().GeneralPage()->MailFolder();
    // The trailing slash matches the form the engine reports, as the old "/mail/" check shows.
    const QString folder = top + "/newmail/";
    field->setFocus();
    field->selectAll();
    // Select all and Delete empty the field, so the typing starts from nothing.
    QTest::keyClick(field, Qt::Key_Delete);
    // The path is typed one character at a time with a Pump after each, so a folder made from any
    // partial text would show up in the listing of top.
    for (QChar c : folder) {
        QTest::keyClicks(field, QString(c));
        Pump();
        ASSERT_EQ(FoldersIn(top), before) << field->text().toStdString();
    }
    EXPECT_EQ(console.window.Engine().Config().MailFolder(), top + "/mail/");
    // Leaving the field ends the edit: the tree and every mailbox are there at once.
    console.View().GeneralPage()->Pop3Port()->setFocus();
    Pump();
    EXPECT_EQ(console.window.Engine().Config().MailFolder(), folder);
    // The admin and alice mailboxes must exist in the new folder as soon as the edit ends.
    EXPECT_TRUE(FoldersIn(folder).contains("admin"));
    EXPECT_TRUE(FoldersIn(folder).contains("alice"));
    EXPECT_TRUE(AnswerLine(console, "generalPage").contains("stays in the old folder"));

    // A real client's message reaches alice's mailbox there, and POP3 serves it.
    QByteArray output;
    // SendWithSwaks returns 0 on success; its output is printed only on failure.
    ASSERT_EQ(SendWithSwaks(console.settings.smtpPort, "alice@office.test", "moved", {}, &output), 0)
        << output.toStdString();
    // Exactly one .eml file in alice's folder under the new path shows the message was delivered
    // there.
    ASSERT_TRUE(PumpUntil([&] { return QDir(folder + "alice").entryList({"*.eml"}, QDir::Files).size() == 1; }));
    // The Python poplib script logs in as alice, prints the message count, then prints message 1's
    // lines joined by newlines.
    const QString fetch = QStringLiteral(
        "import poplib\n"
        "p = poplib.POP3('127.0.0.1', %1, timeout=20)\n"
        "p.user('alice'); p.pass_('wonder')\n"
        "print(p.stat()[0]); print(b'\\n'.join(p.retr(1)[1]).decode()); p.quit()\n").arg(console.settings.pop3Port);
    ASSERT_EQ(RunClient("/usr/bin/python3", {"-c", fetch}, &output), 0) << output.toStdString();
    // The first printed line is the count, which must be 1.
    EXPECT_TRUE(output.startsWith("1\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("Subject: moved")) << output.toStdString();
}

TEST(ConfigPages, AFieldStillBeingEditedIsStoredWhenTheProgramEnds)
{
    SConfigConsole console;
    console.View().Tabs()->setCurrentWidget(console.View().AdvancedPage());
    auto* timeout = Control<QLineEdit>(console, "advancedPage", "timeout");
    timeout->selectAll();
    QTest::keyClicks(timeout, "45");
    EXPECT_EQ(console.Stored("Timeout"), "<none>");
    // ExitProgram must store the value still being edited, "45".
    console.window.ExitProgram();
    EXPECT_EQ(console.Stored("Timeout"), "45");
}

TEST(ConsoleSetup, ALocalDomainAndRelayingThroughTheConsoleOnlyDeliverHereAndThere)
{
    // The remote domain's server: aiosmtpd on loopback, writing what it accepts to files.
    ConsoleApp();
    QTemporaryDir sinkFolder;
    // The sink listens on a free loopback port, which the predefined server entry below points to.
    const int sinkPort = FreeLoopbackPort();
    QProcess sink;
    sink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sink.start("/usr/bin/python3",
               {QFileInfo(__FILE__).dir().filePath("../relay/peers/smtp_sink.py"), QString::number(sinkPort),
                sinkFolder.path()});
    // Waits until the sink prints a line or exits; if it exits, readLine gives an empty line and
    // the next check fails with the hint about the missing module.
    ASSERT_TRUE(PumpUntil([&] { return sink.canReadLine() || sink.state() == QProcess::NotRunning; }));
    ASSERT_EQ(sink.readLine().trimmed(), "ready") << "aiosmtpd (python3-aiosmtpd) is needed";

    SConfigConsole console(QMap<QString, QVariant>{});
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRunning(); }));
    SDialogScript& script = console.script;

    // The wizard: the local domain and the admin account's password, relaying still off.
    script.steps = {[&](QDialog* dialog) {
        auto* wizard = qobject_cast<QWizard*>(dialog);
        wizard->next();
        // IMAP stays off, so that the server keeps listening where it listened.
        wizard->currentPage()->findChild<QLineEdit*>("imapPort")->setText("0");
        wizard->next();
        wizard->next();
        wizard->currentPage()->findChild<QLineEdit*>("domain")->setText("office.test");
        wizard->next();
        wizard->next();
        // The TLS ports stay off: the server keeps listening where the clients below connect.
        wizard->currentPage()->findChild<QCheckBox*>("tlsPorts")->click();
        wizard->next();
        wizard->currentPage()->findChild<QLineEdit*>("adminPassword")->setText("Secret1");
        wizard->currentPage()->findChild<QLineEdit*>("confirmPassword")->setText("Secret1");
        wizard->next();
        return QMessageBox::Ok;
    }};
    // The wizard is started through its action, as a user would start it, and the step above
    // answers it with Ok.
    console.window.Action(kCmdSetupWizard)->trigger();
    EXPECT_EQ(script.messages, QStringList());
    EXPECT_EQ(console.View().DomainsPage()->Domains()->Entries(), QStringList{"office.test"});

    // The Relay page: the remote domain's mail server, then relaying on.
    CRelayPage* relay = console.View().RelayPage();
    // remote.test is routed to the sink's port through a predefined server before relaying is
    // turned on.
    script.steps = {script.Fill({"remote.test", QStringLiteral("127.0.0.1:%1").arg(sinkPort)})};
    relay->MailServers()->AddButton()->click();
    relay->RelaySwitch()->click();
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRelayRunning(); }));

    QByteArray output;
    // Mail for the local domain goes to admin's mailbox without authentication.
    ASSERT_EQ(SendWithSwaks(console.settings.smtpPort, "admin@office.test", "for here", {}, &output), 0)
        << output.toStdString();
    const QString adminBox = console.settings.dir.filePath("mail/admin");
    EXPECT_TRUE(PumpUntil([&] { return QDir(adminBox).entryList({"*.eml"}, QDir::Files).size() == 1; }));

    // Mail for the remote domain is sent with LOGIN authentication as admin, using the password
    // set in the wizard.
    ASSERT_EQ(SendWithSwaks(console.settings.smtpPort, "friend@remote.test", "for there",
                            {"--auth", "LOGIN", "--auth-user", "admin", "--auth-password", "Secret1"}, &output),
              0)
        << output.toStdString();
    // The sink writes the first message it accepts to "1.msg".
    QFile received(sinkFolder.filePath("1.msg"));
    // This wait allows 60000 ms, longer than the others, for the relay to pass the message on.
    EXPECT_TRUE(PumpUntil([&] { return received.exists(); }, 60000));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    const QByteArray message = received.readAll();
    EXPECT_TRUE(message.startsWith("from: sender@outside.test\nto: friend@remote.test\n")) << message.toStdString();
    EXPECT_TRUE(message.contains("Subject: for there"));
    // The sink is stopped at the end and given up to 10000 ms to finish.
    sink.terminate();
    sink.waitForFinished(10000);
}

} // namespace
