// The IP Filter view driven through its task links, its address dialog and its mode list: which
// entries it takes, how Edit compares, the range switch, the question before every client is
// locked out, and a filter entry refusing a real connection while open sessions keep the mode
// they were given.
#include "console/command_ids.h"
#include "console/dialogs/ip_address_dlg.h"
#include "console/views/ip_filter_view.h"
#include "console/server_dlg.h"
#include "console_test_support.h"
#include "base/setting_keys.h"
#include "engine/server_engine.h"
#include "settings/settings_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

struct STyped
{
    QString description;
    QString start;
    QString end;   // empty: the range box stays unticked
};

// Types the queued entries into the address dialogs one after another; a dialog opened when
// none is left is cancelled.
struct SEntryTyping
{
    explicit SEntryTyping(SPrompts& prompts)
    {
        prompts.fillDialog = [this](QDialog& dialog) {
            auto* addressDialog = qobject_cast<CIpAddressDlg*>(&dialog);
            if (!addressDialog)
                return false;
            seen.append({addressDialog->windowTitle(), addressDialog->Description(), addressDialog->Start(),
                         addressDialog->End()});
            if (typed.isEmpty())
                return false;
            const STyped entry = typed.takeFirst();
            addressDialog->DescriptionEdit()->setText(entry.description);
            addressDialog->StartEdit()->setText(entry.start);
            addressDialog->SetRange(!entry.end.isEmpty());
            addressDialog->EndEdit()->setText(entry.end);
            return true;
        };
    }
    QList<STyped> typed;
    QList<QStringList> seen;   // caption, description, start, end as each dialog opened
};

QStringList Stored(CServerDlg& window)
{
    return window.Engine().Settings().Entries(EList::IpFilter);
}

void SelectRow(CServerDlg& window, int row)
{
    QTreeWidget* list = window.IpFilterView()->List();
    list->setCurrentItem(list->topLevelItem(row));
}

TEST(IpFilterView, WhichEntriesAreTakenAndHowEditCompares)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    window.OnCommand(kCmdShowIpFilter);
    SPrompts prompts;
    SEntryTyping typing(prompts);

    const struct
    {
        STyped entry;
        QString stored;   // empty: refused with a message
    } cases[] = {
        {{"office", "10.0.0.1", ""}, "office|10.0.0.1|10.0.0.1"},
        {{"again", "10.0.0.1", ""}, ""},                       // the same address twice
        {{"lan", "192.168.1.10", "192.168.1.20"}, "lan|192.168.1.10|192.168.1.20"},
        {{"one", "192.168.2.1", "192.168.2.1"}, "one|192.168.2.1|192.168.2.1"},   // range of one
        {{"nets", "172.16.*.*", ""}, "nets|172.16.*.*|172.16.*.*"},
        {{"", "*.*.*.*", ""}, "|*.*.*.*|*.*.*.*"},
        {{"", "10.*.*.*", "10.255.255.255"}, ""},              // "*" only without a range
        {{"", "10.0.0.9", "10.0.0.1"}, ""},                    // end before start
        {{"", "10.0.1.0", "10.0.0.255"}, ""},                  // compared as numbers
        {{"", "10.0..1", ""}, ""},                             // an empty part
        {{"", "10.0.0.256", ""}, ""},
        {{"", "10.0.0", ""}, ""},
        {{"", "010.0.0.1", ""}, ""},
        {{"", "", ""}, ""},
        {{"a, b", "10.0.0.5", ""}, ""},                        // "," moves the stored split
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.entry.description + '|' + c.entry.start + '|' + c.entry.end).toStdString());
        prompts.requests.clear();
        typing.seen.clear();
        typing.typed = {c.entry};
        window.OnCommand(kCmdAddIpAddress);
        if (!c.stored.isEmpty()) {
            expected.append(c.stored);
            EXPECT_TRUE(prompts.requests.isEmpty());
        } else {
            ASSERT_EQ(prompts.requests.size(), 1);
            EXPECT_EQ(prompts.requests[0].caption, "Add IP address");
            EXPECT_FALSE(prompts.requests[0].text.isEmpty());
            // The dialog opens again with what was typed.
            ASSERT_EQ(typing.seen.size(), 2);
            EXPECT_EQ(typing.seen[1], (QStringList{"Add IP address", c.entry.description, c.entry.start,
                                                   c.entry.end}));
        }
        EXPECT_EQ(Stored(window), expected);
    }
    EXPECT_EQ(window.IpFilterView()->ShownEntries(), expected);
    // The rows show the end of a single address as the address itself.
    QTreeWidgetItem* first = window.IpFilterView()->List()->topLevelItem(0);
    EXPECT_EQ((QStringList{first->text(0), first->text(1), first->text(2)}),
              (QStringList{"office", "10.0.0.1", "10.0.0.1"}));

    // Edit: a single address (and a range of one) opens without the range; a new description
    // alone is stored; the address of another row is refused.
    typing.seen.clear();
    SelectRow(window, 2);
    typing.typed = {{"one address", "192.168.2.1", ""}};
    window.OnCommand(kCmdEditIpAddress);
    EXPECT_EQ(typing.seen[0], (QStringList{"Edit IP address", "one", "192.168.2.1", ""}));
    EXPECT_EQ(Stored(window)[2], "one address|192.168.2.1|192.168.2.1");

    typing.seen.clear();
    prompts.requests.clear();
    SelectRow(window, 1);
    typing.typed = {{"lan", "10.0.0.1", ""}};
    window.OnCommand(kCmdEditIpAddress);
    EXPECT_EQ(typing.seen[0], (QStringList{"Edit IP address", "lan", "192.168.1.10", "192.168.1.20"}));
    ASSERT_EQ(prompts.requests.size(), 1);
    // The entry is named as its row shows it, not in its stored form.
    EXPECT_EQ(prompts.requests[0].text, "'10.0.0.1 (office)' is already in the list of IP filter.");
    EXPECT_EQ(Stored(window)[1], "lan|192.168.1.10|192.168.1.20");

    // A double click edits too; Remove takes the selected row and selects the first.
    typing.typed = {{"LAN", "192.168.1.10", "192.168.1.30"}};
    QTreeWidget* list = window.IpFilterView()->List();
    SelectRow(window, 1);
    emit list->itemActivated(list->topLevelItem(1), 0);
    EXPECT_EQ(Stored(window)[1], "LAN|192.168.1.10|192.168.1.30");
    window.OnCommand(kCmdDeleteIpAddress);
    EXPECT_EQ(Stored(window).size(), expected.size() - 1);
    EXPECT_FALSE(Stored(window).join(';').contains("LAN"));
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
}

TEST(IpFilterView, TheAddressDialogTakesAddressesAsTypedOrPastedAndSwitchesTheRange)
{
    ConsoleApp();
    CIpAddressDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Add IP address");
    QLineEdit* start = dialog.StartEdit();
    // Letters and other characters are swallowed; "*" and "." are taken.
    QTest::keyClicks(start, "1a0.x*:.*/.*");
    EXPECT_EQ(start->text(), "10.*.*.*");
    start->clear();
    start->insert(QStringLiteral(" 192.168.1.7\n"));
    EXPECT_EQ(start->text(), "192.168.1.7");
    // What an address may hold stays as typed, also where it is no address: a dot or a digit
    // refused here would leave another address in the field ("1.2.3.45", "1.2.3.123").
    for (const QString typed : {"1.2.3.4.5", "1.2.3.1234", "1000.2.3.4", "1..2.3.4"}) {
        start->clear();
        QTest::keyClicks(start, typed);
        EXPECT_EQ(start->text(), typed);
    }
    start->setText("192.168.1.7");

    // Range off: no end field, no end address.
    QLabel* endLabel = dialog.findChild<QLabel*>("ipEndLabel");
    EXPECT_FALSE(dialog.EndEdit()->isVisible());
    EXPECT_FALSE(endLabel->isVisible());
    EXPECT_EQ(dialog.End(), "");
    const int smallHeight = dialog.sizeHint().height();
    // Ticking the box shows the end, filled with the start; unticking hides it again.
    QTest::mouseClick(dialog.RangeBox(), Qt::LeftButton, {}, QPoint(4, dialog.RangeBox()->height() / 2));
    EXPECT_TRUE(dialog.IsRange());
    EXPECT_TRUE(dialog.EndEdit()->isVisible());
    EXPECT_TRUE(endLabel->isVisible());
    EXPECT_EQ(dialog.End(), "192.168.1.7");
    EXPECT_GT(dialog.sizeHint().height(), smallHeight);
    dialog.SetRange(false);
    EXPECT_FALSE(dialog.EndEdit()->isVisible());
    EXPECT_EQ(dialog.sizeHint().height(), smallHeight);

    // An entry opens as a range only when its end differs from its start.
    dialog.SetEntry("x", "10.0.0.1", "10.0.0.1");
    EXPECT_FALSE(dialog.IsRange());
    dialog.SetEntry("x", "10.0.0.1", "");
    EXPECT_FALSE(dialog.IsRange());
    dialog.SetEntry("x", "10.0.0.1", "10.0.0.9");
    EXPECT_TRUE(dialog.IsRange());
    EXPECT_EQ(dialog.End(), "10.0.0.9");
}

TEST(IpFilterView, AnAddressTypedIntoTheDialogIsRefusedAsTypedWhenConfirmed)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    window.OnCommand(kCmdShowIpFilter);
    SPrompts prompts;
    const struct
    {
        QString typed;
        QString stored;   // empty: refused with a message naming what was typed
    } cases[] = {
        {"1.2.3.4.5", ""},
        {"1.2.3.1234", ""},
        {"10.0.0.256", ""},
        {"10.0.0.25", "|10.0.0.25|10.0.0.25"},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        prompts.requests.clear();
        QStringList shown;   // the address field as each dialog opened and was confirmed
        prompts.fillDialog = [&](QDialog& dialog) {
            auto* address = qobject_cast<CIpAddressDlg*>(&dialog);
            if (!address || !shown.isEmpty())
                return false;   // the dialog opened again after a refusal: cancelled
            address->StartEdit()->setFocus();
            QTest::keyClicks(address->StartEdit(), c.typed);
            shown.append(address->Start());
            return true;
        };
        window.OnCommand(kCmdAddIpAddress);
        EXPECT_EQ(shown, QStringList{c.typed});
        if (c.stored.isEmpty()) {
            ASSERT_EQ(prompts.requests.size(), 1);
            EXPECT_TRUE(prompts.requests[0].text.startsWith("'" + c.typed + "' is not an IP address"))
                << prompts.requests[0].text.toStdString();
        } else {
            EXPECT_TRUE(prompts.requests.isEmpty());
            expected.append(c.stored);
        }
        EXPECT_EQ(Stored(window), expected);
    }
}

TEST(IpFilterView, AFilterThatAdmitsNobodyIsChosenOnlyAfterAsking)
{
    SConsoleSettings settings({{"AutoStart", 0}});
    CServerDlg window(settings.store);
    window.show();
    window.OnCommand(kCmdShowIpFilter);
    SPrompts prompts;
    SEntryTyping typing(prompts);
    QComboBox* mode = window.IpFilterView()->ModeList();
    QStringList texts;
    for (int i = 0; i < mode->count(); ++i)
        texts.append(mode->itemText(i));
    EXPECT_EQ(texts, (QStringList{"Do not use IP Filter", "Do not accept connections from specified IP addresses",
                                  "Accept connections only from specified IP addresses"}));
    EXPECT_EQ(mode->currentIndex(), 0);
    auto storedMode = [&] { return settings.store.GetProfileInt(Keys::kSettings, Keys::kIpFilterMode, 0); };

    // Mode 2 with an empty list: asked, and "No" keeps mode 0.
    prompts.button = QMessageBox::No;
    emit mode->activated(2);
    ASSERT_EQ(prompts.requests.size(), 1);
    EXPECT_EQ(prompts.requests[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(storedMode(), 0);
    EXPECT_EQ(mode->currentIndex(), 0);
    // "Yes" stores it at once.
    prompts.button = QMessageBox::Yes;
    emit mode->activated(2);
    EXPECT_EQ(storedMode(), 2);
    EXPECT_EQ(window.Engine().Config().ipFilterMode, 2);

    // With an entry no question; removing the last entry in mode 2 asks again.
    prompts.requests.clear();
    emit mode->activated(1);
    typing.typed = {{"desk", "10.0.0.7", ""}};
    window.OnCommand(kCmdAddIpAddress);
    emit mode->activated(2);
    EXPECT_TRUE(prompts.requests.isEmpty());
    EXPECT_EQ(storedMode(), 2);
    SelectRow(window, 0);
    prompts.button = QMessageBox::No;
    window.OnCommand(kCmdDeleteIpAddress);
    EXPECT_EQ(prompts.requests.size(), 1);
    EXPECT_EQ(Stored(window), QStringList{"desk|10.0.0.7|10.0.0.7"});

    // A mode the console does not offer, stored by hand, shows as what it does.
    settings.store.WriteProfileInt(Keys::kSettings, Keys::kIpFilterMode, 3);
    window.IpFilterView()->Reload();
    EXPECT_EQ(mode->currentIndex(), -1);
    EXPECT_EQ(mode->placeholderText(), "Mode 3: every connection is refused");
}

TEST(IpFilterView, AnEntryRefusesNewConnectionsWhileOpenSessionsKeepTheirMode)
{
    SConsoleSettings settings;
    CServerDlg window(settings.store);
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.Engine().IsRunning(); }));
    window.OnCommand(kCmdShowIpFilter);
    SPrompts prompts;
    SEntryTyping typing(prompts);
    typing.typed = {{"this machine", "127.0.0.1", ""}};
    window.OnCommand(kCmdAddIpAddress);
    ASSERT_EQ(Stored(window), QStringList{"this machine|127.0.0.1|127.0.0.1"});

    // Accepted while the filter is off: this session keeps that.
    LineClient before(settings.smtpPort);
    ASSERT_EQ(PumpReadLine(before), "220 Larkspan Mail Server");

    emit window.IpFilterView()->ModeList()->activated(1);
    EXPECT_TRUE(prompts.requests.isEmpty());
    EXPECT_EQ(settings.store.GetProfileInt(Keys::kSettings, Keys::kIpFilterMode, 0), 1);

    LineClient smtp(settings.smtpPort);
    EXPECT_EQ(PumpReadLine(smtp), "421 Service not available");
    EXPECT_TRUE(smtp.WaitClosed());
    LineClient pop3(settings.pop3Port);
    EXPECT_EQ(PumpReadLine(pop3), "-ERR forbidden");
    EXPECT_TRUE(pop3.WaitClosed());
    EXPECT_TRUE(PumpUntil([&] { return window.Engine().GetStatistic(EStatistic::CurrentConnections) == 1; }));

    EXPECT_EQ(before.Command("HELO desk"), "250 OK");
    EXPECT_EQ(before.Command("NOOP"), "250 OK");
}

} // namespace
