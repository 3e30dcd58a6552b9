// What a keyboard user and a screen reader meet: every control named, the task pane's links and
// group titles and the header bar's title reachable by Tab and pressed by Enter or Space, check
// boxes toggled by a screen reader storing their settings, and panes and links named by what
// they show.
#include "console/command_ids.h"
#include "console/dialogs/public_ip_dlg.h"
#include "console/views/config_view.h"
#include "console/server_dlg.h"
#include "console_test_support.h"
#include "controls/header_bar.h"
#include "controls/link_button.h"
#include "controls/task_group.h"
#include "controls/task_pane.h"
#include "dialog_script.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QWizard>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Roles a user acts on: each needs a name a screen reader can speak.
bool IsControl(QAccessible::Role role)
{
    // Only the roles listed here count as controls; every other role falls to the default and
    // returns false, so it is neither counted nor required to carry a name.
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

// Walks the accessibility tree depth first from node, adding one to *controls for each visible
// control and appending "objectName ClassName (role N)" for each one without a name; both outputs
// only accumulate, so callers start them at empty and 0.
void CollectUnnamed(QAccessibleInterface* node, QStringList* unnamed, int* controls, int depth = 0)
{
    // A null child ends its branch, and the depth cap of 40 bounds the recursion, leaving anything
    // nested deeper unvisited.
    if (!node || depth > 40)
        return;
    // An invisible control is neither counted nor checked, so controls of views or pages that are
    // not shown cannot fail the check.
    const bool control = !node->state().invisible && IsControl(node->role());
    *controls += control ? 1 : 0;
    // A name made only of spaces counts as no name, because trimmed() leaves it empty.
    if (control && node->text(QAccessible::Name).trimmed().isEmpty()) {
        // An interface may have no QObject behind it, so the description then falls back to "?"
        // instead of an object name and class.
        QObject* object = node->object();
        unnamed->append(QStringLiteral("%1 (role %2)")
                            .arg(object ? object->objectName() + QLatin1Char(' ') + object->metaObject()->className()
                                        : QStringLiteral("?"))
                            .arg(int(node->role())));
    }
    // Children are asked for by index from 0 to childCount()-1; a null child is absorbed by the
    // guard at the top of the call.
    for (int i = 0; i < node->childCount(); ++i)
        CollectUnnamed(node->child(i), unnamed, controls, depth + 1);
}

// Each view id from kViewHome through kViewStatistics is shown in turn, so the loop relies on
// those ids being consecutive integers; the walk starts at the whole window each time.
TEST(ConsoleAccessibility, EveryControlOfEveryViewHasAName)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    for (int view = CServerDlg::kViewHome; view <= CServerDlg::kViewStatistics; ++view) {
        window.ShowView(view);
        Pump();
        QStringList unnamed;
        int controls = 0;
        // Because the walk begins at the window, the menu bar, toolbar and task pane are counted
        // along with the view itself, which is what the lower bound below expects.
        CollectUnnamed(QAccessible::queryAccessibleInterface(&window), &unnamed, &controls);
        // The menu bar's menus, the toolbar's buttons and the task pane's links at least.
        EXPECT_GE(controls, 3 + 4 + 7) << "view " << view;
        // The failure message joins every description built by CollectUnnamed, so each offending
        // control is named by its objectName, class and role number.
        EXPECT_TRUE(unnamed.isEmpty()) << "view " << view << ": " << unnamed.join(", ").toStdString();
    }
}

TEST(ConsoleAccessibility, TaskLinksGroupTitlesAndHeaderTitleAreFocusableButtonsWithAPressAction)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    window.activateWindow();
    // Focus and key events are checked against QApplication::focusWidget(), which reports focus
    // only in the active window, so the test waits for activation first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.ShowView(CServerDlg::kViewServerLog);
    Pump();

    // targets holds the header bar's title button first, then for each group its title button
    // followed by its links, in the order Groups() and Links() give them.
    QList<CLinkButton*> targets{window.HeaderBar()->TitleButton()};
    for (CTaskGroup* group : window.TaskPane()->Groups())
        targets += QList<CLinkButton*>{group->TitleButton()} + group->Links();
    // Each target must have an accessible name equal to its visible text, offer the press action
    // and be focusable.
    for (CLinkButton* target : targets) {
        SCOPED_TRACE(target->text().toStdString());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(target);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->text(QAccessible::Name), target->text());
        ASSERT_TRUE(node->actionInterface());
        EXPECT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        EXPECT_TRUE(node->state().focusable);
    }

    // Tab from the first link walks through every link of the task pane in order.
    QList<CLinkButton*> paneTargets = targets.mid(1);
    // targets.mid(1) dropped the header title, so the walk starts at the first group's title, and
    // each Tab must land on the next group title or link in exactly that order.
    paneTargets.first()->setFocus(Qt::OtherFocusReason);
    for (int i = 1; i < paneTargets.size(); ++i) {
        // The key goes to whatever holds focus now, so one wrong jump also shows up as a mismatch
        // at each later step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), paneTargets[i]) << paneTargets[i]->text().toStdString();
    }

    // Enter on a link runs its command; Space on a group title folds the group; the screen
    // reader's press action opens the header bar's view menu.
    window.findChild<CLinkButton*>(QStringLiteral("taskLink%1").arg(kCmdShowConfiguration))->setFocus();
    // The link found by objectName "taskLink" plus the command id gets Return, which must switch
    // the window to the configuration view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(window.CurrentView(), CServerDlg::kViewConfiguration);
    CTaskGroup* general = window.TaskPane()->FindGroup("General");
    general->TitleButton()->setFocus();
    // Space goes straight to the focused title button and must fold the group, so IsExpanded turns
    // false; this relies on the group starting expanded.
    QTest::keyClick(general->TitleButton(), Qt::Key_Space);
    EXPECT_FALSE(general->IsExpanded());
    // The press action is run through the accessibility interface, the path a screen reader takes,
    // and PumpUntil then waits for "viewMenu" to become visible.
    QAccessible::queryAccessibleInterface(window.HeaderBar()->TitleButton())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    auto* menu = window.findChild<QMenu*>("viewMenu");
    EXPECT_TRUE(PumpUntil([menu] { return menu->isVisible(); }));
    // The menu is closed before the window goes out of scope at the end of the test.
    menu->close();
}

TEST(ConsoleAccessibility, EveryControlOfEveryConfigurationPageAndWizardPageHasAName)
{
    SConsoleSettings settings({{"AutoStart", 0}, {"RelayMessages", 1}});
    CServerDlg window(settings.store);
    window.show();
    window.ShowView(CServerDlg::kViewConfiguration);
    QTabWidget* tabs = window.ConfigView()->Tabs();
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        Pump();
        QStringList unnamed;
        int controls = 0;
        // Only the current tab's page is walked, starting at the page widget, so the window frame
        // and the other pages do not count; each page must hold at least 4 visible controls.
        CollectUnnamed(QAccessible::queryAccessibleInterface(tabs->currentWidget()), &unnamed, &controls);
        EXPECT_GE(controls, 4) << tabs->tabText(page).toStdString();
        EXPECT_TRUE(unnamed.isEmpty()) << tabs->tabText(page).toStdString() << ": " << unnamed.join(", ").toStdString();
    }

    QStringList unnamed;
    // The prompt hook receives the dialog the setup wizard command opens, walks each wizard page,
    // and returns Cancel so the wizard ends without finishing.
    CPrompt::SetHook([&](const SPromptRequest& request) {
        auto* wizard = qobject_cast<QWizard*>(request.dialog);
        // The guard caps the walk at 10 pages, so a page whose next() does not advance cannot loop
        // forever; a dialog that is not a QWizard skips the loop.
        for (int guard = 0; wizard && guard < 10; ++guard) {
            int controls = 0;
            CollectUnnamed(QAccessible::queryAccessibleInterface(wizard->currentPage()), &unnamed, &controls);
            // Stops once the current id is the last of pageIds(), so the final page is walked but
            // next() is never called past it.
            if (wizard->currentId() == wizard->pageIds().last())
                break;
            wizard->next();
        }
        SPromptAnswer answer;
        answer.button = QMessageBox::Cancel;
        return answer;
    });
    window.OnCommand(kCmdSetupWizard);
    // The hook is cleared right after the command, so later prompts are not answered by this walk.
    CPrompt::SetHook({});
    // The names found on every wizard page accumulate in unnamed, while the per-page control
    // counts are thrown away.
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
}

TEST(ConsoleAccessibility, ACheckBoxToggledByAScreenReaderStoresItsSettingAsAClickDoes)
{
    // RelayMessages starts at 0, so the relay box's first toggle turns it on and hostName must
    // become enabled.
    SConfigConsole console({{"AutoStart", 0}, {"RelayMessages", 0}});
    CSettingsService& settings = console.window.Engine().Settings();
    // stored reads the engine's settings service for the entry FindSetting returns, dereferencing
    // it, so every key in boxes must be one FindSetting knows.
    auto stored = [&](const char* key) { return settings.Value(*FindSetting(QLatin1String(key))); };
    // hostName is found once, before the loop, because only the RelayMessages case checks it: it
    // must be enabled exactly while the switch is on.
    QLineEdit* hostName = console.View().findChild<QWidget*>("relayPage")->findChild<QLineEdit*>("hostName");
    const struct
    {
        const char* page;
        const char* box;
        const char* key;
    } boxes[] = {
        {"generalPage", "autoStart", "AutoStart"},
        {"advancedPage", "authLocal", "AuthLocal"},
        {"advancedPage", "authRemote", "AuthRemote"},
        {"relayPage", "relayMessages", "RelayMessages"},
        {"securityPage", "authRequiresTls", "AuthRequiresTls"},
    };
    // Each box is toggled twice, to the opposite of its start and back, and after each toggle the
    // box, the engine's settings and console.Stored must all agree on "1" or "0".
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.key);
        QWidget* page = console.View().findChild<QWidget*>(QLatin1String(b.page));
        auto* box = page->findChild<QCheckBox*>(QLatin1String(b.box));
        ASSERT_TRUE(box);
        // The box's page is made the current tab before the action runs on the box.
        console.View().Tabs()->setCurrentWidget(page);
        Pump();
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(node && node->actionInterface());
        const bool was = box->isChecked();
        for (const bool on : {!was, was}) {
            // toggleAction from the action interface is the screen reader's path, used here in
            // place of a mouse click.
            node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            Pump();
            EXPECT_EQ(box->isChecked(), on);
            EXPECT_EQ(stored(b.key), on ? "1" : "0");
            EXPECT_EQ(console.Stored(QLatin1String(b.key)), on ? "1" : "0");
            // After each toggle the page's answer line must show some text; only that it is not
            // empty is checked, not what it says.
            EXPECT_FALSE(page->findChild<QLabel*>("answerLine")->text().isEmpty());
            // The relay's own fields follow its switch.
            if (QLatin1String(b.key) == QLatin1String("RelayMessages")) {
                EXPECT_EQ(hostName->isEnabled(), on);
            }
        }
    }
    // None of the ten toggles may have raised a message.
    EXPECT_TRUE(console.script.messages.isEmpty()) << console.script.messages.join('\n').toStdString();
}

TEST(ConsoleAccessibility, PanesAndLinksAreNamedByWhatTheyShow)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    Pump();
    // The status bar's panes: the text pane says its text, the empty one nothing.
    for (QLabel* pane : window.statusBar()->findChildren<QLabel*>()) {
        SCOPED_TRACE(pane->objectName().toStdString());
        // Each status bar label's accessible name must equal its text, so an empty pane has an
        // empty name.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(pane)->text(QAccessible::Name), pane->text());
    }
    // The status bar must hold a label named statusTime.
    EXPECT_TRUE(window.statusBar()->findChild<QLabel*>("statusTime"));

    // The public address dialog's link says the address it opens; an Internet address of the
    // machine's own needs no page.
    CPublicIpDlg dialog(window.Engine().Settings(), &window, {QStringLiteral("81.2.69.160")});
    dialog.show();
    // PumpUntil waits for the dialog to finish its work before the link is read; a false result
    // fails the test instead of waiting forever.
    ASSERT_TRUE(PumpUntil([&] { return dialog.IsDone(); }));
    auto* link = dialog.findChild<QWidget*>("publicIpLink");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(link)->text(QAccessible::Name), "http://81.2.69.160");
}

} // namespace
