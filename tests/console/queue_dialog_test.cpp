// The Relay Queue dialog behind the Relay page's "&Queue..." button: its rows, "Retry now", and
// "Delete" with each answer to its question, the report reaching the sender's mailbox through
// the engine's local delivery.
#include "console/dialogs/queue_dlg.h"
#include "console/pages/relay_page.h"
#include "dialog_script.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"
#include "relay/queue_state.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Collects the text of one column from every top-level row, top to bottom, so a whole column can
// be compared with one expected list. A list with no rows gives an empty list.
QStringList Column(const QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts.append(list->topLevelItem(i)->text(column));
    return texts;
}

// Clears the selection, then selects only the rows whose first column equals `id`. If no row
// matches, nothing stays selected, which leaves Retry and Delete disabled.
void Select(QTreeWidget* list, const QString& id)
{
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == id);
}

TEST(QueueDialog, RowsRetryAndDeleteWithEachAnswer)
{
    SConfigConsole console;
    CSettingsService& settings = console.window.Engine().Settings();
    ASSERT_TRUE(settings.AddEntry(EList::LocalDomains, "here.test").ok);
    ASSERT_TRUE(settings.AddAccount({"anna", "Anna", "pw"}).ok);
    const QString mail = console.settings.dir.filePath("mail");
    const QString queue = mail + QStringLiteral("/queue");
    // `mkpath` also creates any missing parent folder, so the queue folder exists before the two
    // message files are written into it.
    ASSERT_TRUE(QDir().mkpath(QueueStateFolder(queue)));
    for (const char* id : {"A.eml", "B.eml"}) {
        QFile file(queue + u'/' + QLatin1String(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Both messages have the same sender, one local receiver and one remote receiver. Only the
        // remote receiver is still waiting in the queue.
        file.write("x-sender: <anna@here.test>\r\nx-receiver: anna@here.test\r\n"
                   "x-receiver: lars@far.test\r\nSubject: offer\r\n\r\nHello.\r\n");
    }
    // Only A.eml gets a saved state. B.eml has none, so its row shows 0 tries and a next try of
    // "now".
    SQueueState state;
    state.tries = 3;
    // One hour ahead, so A.eml is not due until "Retry now" clears the time.
    state.nextTry = QDateTime::currentDateTimeUtc().addSecs(3600);
    state.lastError = QStringLiteral("mx.far.test: 451 4.7.1 Greylisted");
    QString error;
    ASSERT_TRUE(SaveQueueState(QueueStateFolder(queue) + QStringLiteral("/A.eml"), state, &error));

    SPrompts prompts;
    bool shown = false;
    // Runs for each dialog the console opens. Any dialog other than the queue dialog is turned
    // away at once, without touching `shown`.
    prompts.fillDialog = [&](QDialog& dialog) {
        auto* queueDialog = qobject_cast<CQueueDlg*>(&dialog);
        if (!queueDialog)
            return false;
        shown = true;
        QTreeWidget* list = queueDialog->List();
        auto* retry = dialog.findChild<QPushButton*>("queueRetry");
        auto* remove = dialog.findChild<QPushButton*>("queueDelete");
        // Every control speaks its name to a screen reader.
        for (QWidget* control : dialog.findChildren<QWidget*>()) {
            // Only buttons and the list are checked. The '&' of a mnemonic is removed, so a label
            // made only of that sign still counts as empty.
            if (!qobject_cast<QAbstractButton*>(control) && control != list)
                continue;
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
            EXPECT_FALSE(node && node->text(QAccessible::Name).remove(u'&').trimmed().isEmpty())
                << control->objectName().toStdString();
        }
        EXPECT_EQ(list->accessibleName(), QStringLiteral("Queued messages"));
        EXPECT_EQ(Column(list, 0), (QStringList{"A.eml", "B.eml"}));
        EXPECT_EQ(Column(list, 1), (QStringList{"<anna@here.test>", "<anna@here.test>"}));
        EXPECT_EQ(Column(list, 2), (QStringList{"lars@far.test", "lars@far.test"}));   // not the local one
        EXPECT_EQ(Column(list, 3), (QStringList{"3", "0"}));
        EXPECT_EQ(Column(list, 4)[1], QStringLiteral("now"));
        EXPECT_EQ(Column(list, 5)[0], QStringLiteral("mx.far.test: 451 4.7.1 Greylisted"));
        // With no row selected, both buttons must be disabled.
        list->clearSelection();
        EXPECT_FALSE(retry->isEnabled());
        EXPECT_FALSE(remove->isEnabled());

        // Retry on A.eml must clear `nextTry` in its saved state file, not only in the row, and
        // the row then shows "now" like B.eml.
        Select(list, QStringLiteral("A.eml"));
        retry->click();
        SQueueState after;
        EXPECT_TRUE(LoadQueueState(QueueStateFolder(queue) + QStringLiteral("/A.eml"), &after));
        EXPECT_FALSE(after.nextTry.isValid());
        EXPECT_EQ(Column(list, 4)[0], QStringLiteral("now"));

        // Cancel keeps it; No deletes without a report; Yes with one.
        const struct
        {
            QMessageBox::StandardButton answer;
            const char* id;
            QStringList left;
        } answers[] = {{QMessageBox::Cancel, "A.eml", {"A.eml", "B.eml"}},
                       {QMessageBox::No, "A.eml", {"B.eml"}},
                       {QMessageBox::Yes, "B.eml", {}}};
        // Each answer is set as the scripted reply before Delete is clicked. Cancel on A.eml keeps
        // both rows, No removes A.eml, and Yes removes B.eml, so only one report is expected
        // later.
        for (const auto& a : answers) {
            prompts.button = a.answer;
            Select(list, QLatin1String(a.id));
            remove->click();
            EXPECT_EQ(Column(list, 0), a.left) << a.id;
        }
        EXPECT_TRUE(dialog.findChild<QLabel*>("queueStatus")->text().startsWith(
            QStringLiteral("1 message(s) deleted; their senders get a delivery report. The queue is empty.")));
        return false;
    };
    auto* page = console.View().findChild<CRelayPage*>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->QueueButton()->text(), QStringLiteral("&Queue..."));
    // The whole dialog script above runs inside this click, so `shown` and the prompt requests can
    // be checked right after it.
    page->QueueButton()->click();
    EXPECT_TRUE(shown);

    // One question for each of the three Delete clicks.
    ASSERT_EQ(prompts.requests.size(), 3);
    EXPECT_EQ(prompts.requests[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(prompts.requests[0].text,
              QStringLiteral("Delete the message A.eml from the queue? Its remaining recipients will "
                             "not receive it.\n\nShall the sender get a delivery report saying so?"));
    // Deleting removes both each message file and its state file.
    EXPECT_TRUE(QDir(queue).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(QueueStateFolder(queue)).entryList(QDir::Files).isEmpty());

    // One report, delivered by the engine into Anna's own mailbox.
    const QString mailbox = mail + QStringLiteral("/anna");
    // The report arrives through the engine's delivery, not at once. The extra pump lets a second,
    // unexpected report land before the count is checked.
    ASSERT_TRUE(PumpUntil([&] { return !QDir(mailbox).entryList({"*.eml"}, QDir::Files).isEmpty(); }));
    Pump();
    const QStringList reports = QDir(mailbox).entryList({"*.eml"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    QFile report(mailbox + u'/' + reports[0]);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    // The report names only the remote recipient that was dropped, together with the reason.
    EXPECT_TRUE(text.contains("  <lars@far.test>\r\n    deleted by the administrator\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Subject: offer\r\n"));
}

} // namespace
