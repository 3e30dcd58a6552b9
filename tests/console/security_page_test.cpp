// The Security page built for real, offscreen, and driven through its widgets: each field with
// its setting, range, refusal and moment of effect; the certificate and key chosen with "..."
// and taken by the running server; the certificate in use as the start's log line shows it;
// its place as the sixth tab, and keyboard access.
#include "console/pages/security_page.h"
#include "base/setting_keys.h"
#include "net/tls_certificate.h"
#include "dialog_script.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Finds a child of the page by type and object name. It returns null if there is none, so callers
// assert on the result before using it.
template <typename T>
T* Control(CSecurityPage* page, const char* name)
{
    return page->findChild<T*>(QLatin1String(name));
}

QString AnswerLine(CSecurityPage* page)
{
    return page->AnswerLine()->text();
}

TEST(SecurityPage, EveryFieldStoresItsSettingWithinItsRangeAndSaysWhenItTakesEffect)
{
    // An empty settings map, unlike the default console, leaves the server running here.
    SConfigConsole console(QMap<QString, QVariant>{});   // the server runs
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRunning(); }));
    CSecurityPage* page = console.View().SecurityPage();
    console.View().Tabs()->setCurrentWidget(page);
    const QString next = "Takes effect at the next server start.";
    const QString connections = "Takes effect for connections accepted from now on.";
    const QString smtp = QString::number(console.settings.smtpPort);
    // The cases run in order, and each one sees what the earlier ones stored. For example, "4650"
    // for POP3S is refused only because the first case gave that port to SMTPS, and the last
    // accepted SMTPS value is 0.
    const struct
    {
        const char* field;
        const char* key;
        QString typed;
        QString stored;   // empty: refused, and the field shows the stored value again
        QString answer;   // the answer line, or a part of the refusal's message
    } cases[] = {
        {"smtpsPort", "SmtpsPort", "4650", "4650", next},
        {"smtpsPort", "SmtpsPort", smtp, "", "Port " + smtp + " is taken by \"SMTP Port\" already."},
        {"smtpsPort", "SmtpsPort", "70000", "", "SMTPS Port must be a whole number from 0 to 65535."},
        {"pop3sPort", "Pop3sPort", "9x95", "995", next},   // digits only
        {"pop3sPort", "Pop3sPort", "4650", "", "Port 4650 is taken by \"SMTPS Port\" already."},
        {"smtpsPort", "SmtpsPort", "0", "0", next},          // off
        {"pop3sPort", "Pop3sPort", "", "", "from 0 to 65535"},
        {"maxMessageSize", "MaxMessageSize", "1048576", "1048576", connections},
        {"maxMessageSize", "MaxMessageSize", "99999999999", "", "from 0 to 2147483647"},
        {"tlsCertificate", "TlsCertificate", "server.crt", "", "must be given with an absolute path"},
        {"tlsPrivateKey", "TlsPrivateKey", "key.pem", "", "must be given with an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " typed as '" + c.typed.toStdString() + "'");
        auto* edit = Control<QLineEdit>(page, c.field);
        ASSERT_TRUE(edit);
        const QString before = console.Stored(c.key);
        const QString shownBefore = edit->text();
        // Cleared for each case, so exactly one message means this case's refusal and nothing left
        // over.
        console.script.messages.clear();
        Type(edit, c.typed);
        // A refused value must leave both the stored setting and the field text as they were
        // before typing.
        if (c.stored.isEmpty()) {
            ASSERT_EQ(console.script.messages.size(), 1);
            EXPECT_TRUE(console.script.messages[0].contains(c.answer)) << console.script.messages[0].toStdString();
            EXPECT_EQ(console.Stored(c.key), before);
            EXPECT_EQ(edit->text(), shownBefore);
        } else {
            EXPECT_TRUE(console.script.messages.isEmpty()) << console.script.messages.join('\n').toStdString();
            EXPECT_EQ(console.Stored(c.key), c.stored);
            EXPECT_EQ(edit->text(), c.stored);
            EXPECT_EQ(AnswerLine(page), c.answer);
        }
    }
    // The live configuration holds the last accepted values: 1048576 for the size, 995 from
    // "9x95", and 0 from the "off" case.
    CLiveConfig& live = console.window.Engine().Config();
    EXPECT_EQ(live.maxMessageSize, 1048576);
    EXPECT_EQ(live.pop3sPort, 995);
    EXPECT_EQ(live.smtpsPort, 0);
    // The listeners keep their ports until a restart, which the wizard offers.
    EXPECT_TRUE(console.window.Engine().Settings().PortsWaitForRestart());

    auto* authRequiresTls = Control<QCheckBox>(page, "authRequiresTls");
    ASSERT_FALSE(authRequiresTls->isChecked());
    // One click turns the unchecked box on and stores "1" at once.
    authRequiresTls->click();
    EXPECT_EQ(console.Stored("AuthRequiresTls"), "1");
    EXPECT_TRUE(live.authRequiresTls);
    EXPECT_EQ(AnswerLine(page), connections);
    // A plain connection accepted now no longer offers AUTH.
    LineClient client(console.settings.smtpPort);
    EXPECT_EQ(PumpReadLine(client), "220 Larkspan Mail Server");
    client.Send("EHLO test\r\n");
    QList<QByteArray> ehlo;
    // Reads at least one line, then keeps reading while the last line starts with "250-". The loop
    // stops after the final "250 " line of the EHLO reply.
    while (ehlo.isEmpty() || ehlo.last().startsWith("250-"))
        ehlo.append(PumpReadLine(client));
    // AUTH is gone from the plain connection, while STARTTLS is still offered, so a client can
    // still switch to TLS.
    EXPECT_FALSE(ehlo.contains("250-AUTH PLAIN LOGIN"));
    EXPECT_TRUE(ehlo.contains("250-STARTTLS"));
}

TEST(SecurityPage, ShowsTheCertificateInUseAndTakesOneChosenWithItsKey)
{
    // The host name set here is the name the generated certificate is made for, as the next check
    // shows.
    SConfigConsole console(QMap<QString, QVariant>{{"HostName", "mail.office.test"}});
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRunning(); }));
    CSecurityPage* page = console.View().SecurityPage();
    console.View().Tabs()->setCurrentWidget(page);

    // What the page shows is what the start's log line says, letter for letter.
    EXPECT_EQ(page->CertificateHost()->text(), "mail.office.test");
    const QString sha256 = page->Sha256()->toPlainText();
    const QString md5 = page->Md5()->text();
    // SHA-256 gives 32 bytes and MD5 gives 16. Three characters per byte, less one, fits two hex
    // digits per byte with one separator between bytes: 32*3-1 = 95 and 16*3-1 = 47.
    EXPECT_EQ(sha256.size(), 32 * 3 - 1);
    EXPECT_EQ(md5.size(), 16 * 3 - 1);
    // The log line is written during the start, so the test waits until it appears.
    ASSERT_TRUE(PumpUntil([&] { return console.settings.LogFile().contains("TLS certificate for "); }));
    EXPECT_TRUE(console.settings.LogFile().contains(
        QStringLiteral("TLS certificate for mail.office.test, SHA-256 fingerprint %1, MD5 fingerprint %2")
            .arg(sha256, md5).toUtf8()));
    // Empty fields name the certificate made beside the settings file.
    EXPECT_TRUE(page->Certificate()->text().isEmpty());
    // The field is left empty, and its placeholder text names the certificate made beside the
    // settings file.
    EXPECT_FALSE(page->Certificate()->placeholderText().isEmpty());

    const QString dir = console.settings.dir.path();
    QString error;
    // A second certificate and key, made for a different host, so a switch shows up in the host
    // name and fingerprint.
    ASSERT_TRUE(CreateSelfSignedCertificate("renewed.office.test", dir + "/renewed.crt", dir + "/renewed.key", &error))
        << error.toStdString();
    // The certificate alone is stored, but cannot load without its key: the old one stays.
    console.script.folders = {dir + "/renewed.crt"};
    Control<QPushButton>(page, "browseCertificate")->click();
    Pump();
    // Exactly one file dialog is asked for, and it is an open-file dialog.
    ASSERT_EQ(console.script.requests.size(), 1);
    EXPECT_EQ(console.script.requests[0].kind, SPromptRequest::EKind::OpenFileName);
    EXPECT_EQ(console.Stored("TlsCertificate"), dir + "/renewed.crt");
    EXPECT_TRUE(AnswerLine(page).startsWith("Takes effect for connections accepted from now on. The certificate "
                                            "in use stays until the two files load: "))
        << AnswerLine(page).toStdString();
    // The host name has not changed: the new certificate is stored but not in use while its key is
    // missing.
    EXPECT_EQ(page->CertificateHost()->text(), "mail.office.test");
    EXPECT_TRUE(console.script.messages.isEmpty());
    // With its key the pair is in use for the next connections, and the page shows it.
    console.script.folders = {dir + "/renewed.key"};
    Control<QPushButton>(page, "browsePrivateKey")->click();
    Pump();
    // The key's file dialog opens in the folder of the certificate chosen before.
    EXPECT_EQ(console.script.requests.last().text, dir);   // starts beside the certificate
    EXPECT_EQ(console.Stored("TlsPrivateKey"), dir + "/renewed.key");
    EXPECT_EQ(AnswerLine(page), "Takes effect for connections accepted from now on.");
    // With both files loaded, the page and the engine's TLS setup both move to the new host, and
    // the SHA-256 fingerprint changes.
    EXPECT_EQ(page->CertificateHost()->text(), "renewed.office.test");
    EXPECT_NE(page->Sha256()->toPlainText(), sha256);
    EXPECT_EQ(console.window.Engine().TlsSetup().info.host, "renewed.office.test");
    EXPECT_TRUE(console.script.messages.isEmpty());
}

TEST(SecurityPage, IsTheSixthTabWithItsLabelsInOrderAndReachedByKeyboard)
{
    // Default settings: the server is not started, so the page shows its note that no certificate
    // is loaded.
    SConfigConsole console;   // the server is stopped: no certificate is loaded yet
    QStringList tabs;
    for (int i = 0; i < console.View().Tabs()->count(); ++i)
        tabs.append(console.View().Tabs()->tabText(i));
    EXPECT_EQ(tabs, (QStringList{"General", "Advanced", "Domains", "Relay", "Forward Rules", "Security", "Mail Checks",
                                 "Web"}));
    CSecurityPage* page = console.View().SecurityPage();
    // Index 5 is the sixth tab.
    EXPECT_EQ(console.View().Tabs()->widget(5), page);
    console.View().Tabs()->setCurrentWidget(page);
    Pump();

    QStringList texts;
    // Collects group titles, the texts of labels that have a buddy, and button texts, in the order
    // `findChildren` returns them. Labels without a buddy are skipped.
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            texts.append(group->title());
        else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy())
            texts.append(label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts.append(button->text());
    }
    EXPECT_EQ(texts, (QStringList{"TLS", "..", "..", "S&MTPS Port:", "P&OP3S Port:", "IM&APS Port:", "&Certificate:", "Private &Key:",
                                  "Logins and Messages", "&Logins only over TLS (AUTH, USER and PASS)",
                                  "Max. message si&ze:", "Certificate in Use", "Host name:", "SHA-256:", "MD5:",
                                  "Source:", "Re&new Now"}));
    EXPECT_EQ(page->findChild<QLabel*>("certificateNote")->text(),
              "No certificate is loaded: the server loads it when it starts.");
    EXPECT_EQ(page->Sha256()->accessibleName(), "SHA-256 fingerprint");
    EXPECT_EQ(page->SmtpsPort()->accessibleName(), "SMTPS Port");

    // Tab walks the page from top to bottom.
    QStringList order;
    QWidget* widget = page->SmtpsPort();
    // Follows the focus chain from the SMTPS field and keeps only visible widgets of this page
    // that take Tab focus. It stops at 10 names, or after 100 steps, so a chain that loops
    // elsewhere cannot hang the test.
    for (int guard = 0; guard < 100 && order.size() < 10; ++guard, widget = widget->nextInFocusChain()) {
        if (page->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible())
            order.append(widget->objectName());
    }
    EXPECT_EQ(order, (QStringList{"smtpsPort", "pop3sPort", "imapsPort", "tlsCertificate", "browseCertificate",
                                  "tlsPrivateKey", "browsePrivateKey", "authRequiresTls", "maxMessageSize",
                                  "certificateHost"}));
    // Each label's key reaches its field.
    const struct
    {
        Qt::Key key;
        QWidget* field;
    } mnemonics[] = {{Qt::Key_M, page->SmtpsPort()}, {Qt::Key_O, page->Pop3sPort()}, {Qt::Key_A, page->ImapsPort()},
                     {Qt::Key_C, page->Certificate()}, {Qt::Key_K, page->PrivateKey()},
                     {Qt::Key_Z, page->MaxMessageSize()}};
    // The window must be active for Alt+letter to reach its shortcuts.
    console.window.activateWindow();
    for (const auto& m : mnemonics) {
        SCOPED_TRACE(m.field->objectName().toStdString());
        // Alt plus the label's underlined letter must move focus to that label's buddy field.
        QTest::keyClick(&console.window, m.key, Qt::AltModifier);
        Pump();
        EXPECT_EQ(QApplication::focusWidget(), m.field);
    }
}

} // namespace
