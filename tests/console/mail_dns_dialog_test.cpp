// "DNS and Signing" behind the Domains page's "DNS and signing..." button: keys made, listed and
// removed, the records with Copy, and the check run on a worker while the window goes on.
#include "console/dialogs/mail_dns_dlg.h"
#include "console/pages/domains_page.h"
#include "dialog_script.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>


namespace {

QStringList Column(const QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts.append(list->topLevelItem(i)->text(column));
    return texts;
}

// Waits (bounded) until the dialog's worker has answered.
bool WaitForWorker(CMailDnsDlg& dialog)
{
    for (int i = 0; i < 600 && dialog.Busy(); ++i)
        QTest::qWait(50);
    return !dialog.Busy();
}

TEST(MailDnsDialog, KeysRecordsCopyAndCheck)
{
    SConfigConsole console;
    CSettingsService& settings = console.window.Engine().Settings();
    ASSERT_TRUE(settings.AddEntry(EList::LocalDomains, "here.test").ok);
    ASSERT_TRUE(settings.SetValue("HostName", "mail.here.test").ok);
    // A name server that is not there: every question fails at once.
    ASSERT_TRUE(settings.SetValue("DNSServer", QStringLiteral("127.0.0.1:%1").arg(FreeLoopbackPort())).ok);
    auto* page = console.window.findChild<CDomainsPage*>("domainsPage");
    ASSERT_NE(page, nullptr);
    auto* button = page->findChild<QPushButton*>("domainsDns");
    ASSERT_NE(button, nullptr);

    SPrompts prompts;
    bool shown = false;
    prompts.fillDialog = [&](QDialog& shownDialog) {
        auto* dialog = qobject_cast<CMailDnsDlg*>(&shownDialog);
        if (!dialog)
            return false;
        shown = true;
        for (QWidget* control : dialog->findChildren<QWidget*>()) {
            if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QTreeWidget*>(control)
                && !qobject_cast<QPlainTextEdit*>(control))
                continue;
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
            EXPECT_FALSE(node && node->text(QAccessible::Name).remove(u'&').trimmed().isEmpty())
                << control->objectName().toStdString();
        }
        EXPECT_EQ(dialog->Domain(), "here.test");
        EXPECT_TRUE(WaitForWorker(*dialog));
        EXPECT_EQ(dialog->Keys()->topLevelItemCount(), 0);
        EXPECT_TRUE(dialog->Records()->toPlainText().contains("here.test. 3600 IN MX 10 mail.here.test."));

        dialog->findChild<QPushButton*>("dkimGenerateRsa")->click();
        dialog->findChild<QPushButton*>("dkimGenerateEd25519")->click();
        EXPECT_EQ(Column(dialog->Keys(), 1), (QStringList{"rsa", "ed25519"}));
        EXPECT_TRUE(WaitForWorker(*dialog));
        const QString records = dialog->Records()->toPlainText();
        EXPECT_EQ(records.count("._domainkey.here.test. 3600 IN TXT \"v=DKIM1; k="), 2) << records.toStdString();
        dialog->findChild<QPushButton*>("dnsCopy")->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), records);

        // The check runs on the dialog's worker: the click returns at once.
        auto* check = dialog->findChild<QPushButton*>("dnsCheck");
        EXPECT_TRUE(dialog->Checks()->isHidden());  // until the first check
        check->click();
        EXPECT_TRUE(dialog->Busy());
        EXPECT_FALSE(check->isEnabled());
        EXPECT_TRUE(WaitForWorker(*dialog));
        EXPECT_TRUE(check->isEnabled());
        EXPECT_FALSE(dialog->Checks()->isHidden());
        const QStringList states = Column(dialog->Checks(), 0);
        EXPECT_FALSE(states.isEmpty());
        EXPECT_EQ(states.count("missing"), states.size());
        EXPECT_TRUE(Column(dialog->Checks(), 1).contains("_dmarc.here.test. TXT"));
        EXPECT_EQ(dialog->findChild<QLabel*>("dnsStatus")->text(),
                  QStringLiteral("%1 of %1 records are missing or different.").arg(states.size()));

        // Remove asks first; the selected selector's key goes.
        dialog->Keys()->topLevelItem(0)->setSelected(true);
        prompts.button = QMessageBox::No;
        dialog->findChild<QPushButton*>("dkimRemove")->click();
        EXPECT_EQ(dialog->Keys()->topLevelItemCount(), 2);
        prompts.button = QMessageBox::Yes;
        dialog->Keys()->topLevelItem(0)->setSelected(true);
        dialog->findChild<QPushButton*>("dkimRemove")->click();
        EXPECT_EQ(Column(dialog->Keys(), 1), (QStringList{"ed25519"}));
        return false;
    };
    button->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(prompts.requests.size(), 2);  // the two questions of Remove

    // The key that is left lies beside the settings file, its owner's alone.
    const QDir keys(QFileInfo(console.settings.IniPath()).absolutePath() + "/dkim");
    const QFileInfoList files = keys.entryInfoList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].fileName().startsWith("here.test.lark"));
    EXPECT_EQ(files[0].permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
}

}  // namespace
