// The Mail Checks page built for real, offscreen: each field stores its setting through the
// settings interface and reaches the running server's live settings, a bad value is refused
// with its reason and the stored one shown again.
#include "console/pages/mail_checks_page.h"
#include "base/setting_keys.h"
#include "dialog_script.h"
#include "engine/server_engine.h"

#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {


// Builds the real console offscreen, waits for its server to run, and types into each text field
// on the Mail Checks page. A good value must be stored under its settings key with no message and
// with the answer line saying when it takes effect. A bad value must raise one message that
// contains its reason, leave the stored value alone and put the stored text back in the field.
// Clicking Greylisting then stores "1", and the running server's live settings are checked to hold
// the accepted values.
TEST(MailChecksPage, FieldsStoreTheirSettingsAndRefuseBadValues)
{
    SConfigConsole console(QMap<QString, QVariant>{});
    // The live settings read at the end belong to the running engine, so the test stops here if
    // the server never starts within PumpUntil's bound.
    ASSERT_TRUE(PumpUntil([&] { return console.window.Engine().IsRunning(); }));
    CMailChecksPage* page = console.View().MailChecksPage();
    console.View().Tabs()->setCurrentWidget(page);
    EXPECT_EQ(page->TrustedNetworks()->text(), "127.0.0.0/8, ::1");   // the default shown

    // Each row names the field to type into, the settings key it writes, the text typed, what must
    // be stored, and a phrase the refusal message must contain.
    const struct
    {
        QLineEdit* edit;
        const char* key;
        QString typed;
        QString stored;   // empty: refused
        QString refusal;
    } cases[] = {
        {page->TrustedNetworks(), "TrustedNetworks", "192.168.1.0/24, 2001:db8::/32", "192.168.1.0/24, 2001:db8::/32", {}},
        {page->TrustedNetworks(), "TrustedNetworks", "192.168.1.0/99", {}, "neither an address nor a range"},
        {page->BlockLists(), "DnsBlockLists", "zen.spamhaus.org, bl.spamcop.net", "zen.spamhaus.org, bl.spamcop.net", {}},
        {page->RspamdUrl(), "RspamdUrl", "http://127.0.0.1:11333", "http://127.0.0.1:11333", {}},
        {page->RspamdUrl(), "RspamdUrl", "ftp://x", {}, "must be an http:// address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " typed as '" + c.typed.toStdString() + "'");
        // The value stored before typing is what a refused case must leave in place. For the range
        // ending in /99 it is the list stored by the row above.
        const QString before = console.Stored(c.key);
        // Cleared so that each case counts only the messages its own typing raised.
        console.script.messages.clear();
        Type(c.edit, c.typed);
        if (c.stored.isEmpty()) {
            ASSERT_EQ(console.script.messages.size(), 1);
            EXPECT_TRUE(console.script.messages[0].contains(c.refusal)) << console.script.messages[0].toStdString();
            EXPECT_EQ(console.Stored(c.key), before);
            // After a refusal the field shows the stored value again, not the rejected text.
            EXPECT_EQ(c.edit->text(), before);
        } else {
            EXPECT_TRUE(console.script.messages.isEmpty());
            EXPECT_EQ(console.Stored(c.key), c.stored);
            EXPECT_EQ(page->AnswerLine()->text(), "Takes effect for connections accepted from now on.");
        }
    }
    page->Greylisting()->click();
    EXPECT_EQ(console.Stored("Greylisting"), "1");
    // The engine's live settings must hold the last accepted values, not the refused ones: the
    // first networks row and the http row.
    CLiveConfig& live = console.window.Engine().Config();
    EXPECT_TRUE(live.greylisting);
    EXPECT_EQ(live.TrustedNetworks(), "192.168.1.0/24, 2001:db8::/32");
    EXPECT_EQ(live.RspamdUrl(), "http://127.0.0.1:11333");
}

}  // namespace
