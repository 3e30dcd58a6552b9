/*
 * Checks how an address is admitted for each filter mode and list entry, how entry text is split
 * into fields, and how a list is rebuilt from rows, saved to a settings store and loaded back.
 * IsAddressAllowed takes the mode, the stored entry texts and the address. RebuildIpFilter
 * produces those texts, and LoadIpFilter reads them back from the store that RebuildIpFilter wrote
 * to.
 */
#include "base/ip_filter.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(IpFilter, AdmissionByModeAndEntry)
{
    // An entry in stored form is a description, a first address and a last address joined by '|'.
    // The range includes both ends, as the low-end and high-end cases show.
    const QStringList office{QStringLiteral("Office|192.168.1.10|192.168.1.20")};
    struct Case
    {
        const char* what;
        int mode;
        QStringList list;
        const char* address;
        bool allowed;
    };
    // Mode 0 admits everything and 1 refuses listed addresses. Mode 2 admits only listed ones. Any
    // other value refuses every address, listed or not. Wildcard entries compare the first address
    // field by field as text, so a leading zero breaks the match. Range entries compare numbers
    // instead.
    const Case cases[] = {
        {"off ignores the list", 0, office, "192.168.1.15", true},
        {"off with no list", 0, {}, "1.2.3.4", true},
        {"deny with no list", 1, {}, "1.2.3.4", true},
        {"allow with no list", 2, {}, "1.2.3.4", false},
        {"unknown mode 3", 3, {}, "1.2.3.4", false},
        {"unknown mode 3, listed", 3, office, "192.168.1.15", false},
        {"negative mode", -1, office, "192.168.1.15", false},

        {"range inside", 2, office, "192.168.1.15", true},
        {"range low end", 2, office, "192.168.1.10", true},
        {"range high end", 2, office, "192.168.1.20", true},
        {"below range", 2, office, "192.168.1.9", false},
        {"above range", 2, office, "192.168.1.21", false},
        {"deny inside range", 1, office, "192.168.1.15", false},
        {"deny outside range", 1, office, "192.168.1.21", true},
        {"second entry matches", 2, {"a|1.1.1.1|1.1.1.1", "b|2.2.2.2|2.2.2.2"}, "2.2.2.2", true},

        {"wildcard first field", 2, {"Net|10.*.*.*|10.*.*.*"}, "10.200.3.4", true},
        {"wildcard other first field", 2, {"Net|10.*.*.*|10.*.*.*"}, "11.200.3.4", false},
        {"wildcard with three fields", 2, {"Net|10.*.*|"}, "10.1.2.3", false},
        {"wildcard extra fields ignored", 2, {"Net|10.*.*.*.9|"}, "10.1.2.3", true},
        {"wildcard compares text", 2, {"Net|010.*.*.*|"}, "10.0.0.1", false},
        {"wildcard star only whole field", 2, {"Net|1*.0.0.1|"}, "10.0.0.1", false},
        {"range compares numbers", 2, {"Num|010.0.0.1|010.0.0.1"}, "10.0.0.1", true},
        {"empty octet is zero", 2, {"Gap|192.168..1|192.168..1"}, "192.168.0.1", true},
        {"star in end only is zero", 2, {"x|10.0.0.0|10.0.0.*"}, "10.0.0.0", true},
        {"star in end only bounds", 2, {"x|10.0.0.0|10.0.0.*"}, "10.0.0.5", false},
        {"missing end matches nothing", 2, {"x|10.0.0.1|"}, "10.0.0.1", false},
        {"one separator only", 2, {"x|10.0.0.1"}, "10.0.0.1", false},

        {"bare address", 2, {"10.0.0.5"}, "10.0.0.5", true},
        {"bare address, other", 2, {"10.0.0.5"}, "10.0.0.6", false},
        // A comma or semicolon in the description moves the split one field to the left.
        {"comma in description", 2, {"Smith, office|192.168.1.1|192.168.1.1"}, "192.168.1.1",
         false},
        {"semicolon in description", 2, {"a;b|1.2.3.4|1.2.3.4"}, "1.2.3.4", false},
        {"comma separators", 2, {"Lab,10.0.0.1,10.0.0.9"}, "10.0.0.7", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAddressAllowed(c.mode, c.list, QString::fromLatin1(c.address)), c.allowed)
            << c.what;
    }
}

TEST(IpFilter, SplitFieldsKeepsEmptyPieces)
{
    // SplitFields appends to the list it is given rather than replacing it. It trims each piece,
    // keeps the empty piece between two adjacent separators and returns how many pieces it added:
    // four here.
    QStringList fields{QStringLiteral("kept")};
    EXPECT_EQ(SplitFields(QStringLiteral(" 1 . 2..3 "), QLatin1Char('.'), &fields), 4);
    EXPECT_EQ(fields, (QStringList{"kept", "1", "2", "", "3"}));
    fields.clear();
    // An empty text still yields one empty field, and the count is one.
    EXPECT_EQ(SplitFields(QString(), QLatin1Char('.'), &fields), 1);
    EXPECT_EQ(fields, QStringList{QString()});
}

TEST(IpFilter, RebuildSavesAndLoadsTheList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CSettingsStore store(dir.filePath(QStringLiteral("lark.ini")));
    QStringList errors;
    store.SetErrorSink([&errors](const QString& text) { errors.append(text); });

    bool saved = false;
    // A row with an empty end address is stored with its start copied as the end, so that entry
    // covers exactly one address.
    const QStringList list = RebuildIpFilter(
        store, {{"Office", "192.168.1.10", "192.168.1.20"}, {"Gateway", "10.0.0.1", ""}}, &saved);
    EXPECT_TRUE(saved);
    EXPECT_EQ(list, (QStringList{"Office|192.168.1.10|192.168.1.20", "Gateway|10.0.0.1|10.0.0.1"}));

    QStringList loaded;
    ASSERT_TRUE(LoadIpFilter(store, &loaded));
    EXPECT_EQ(loaded, list);
    EXPECT_TRUE(IsAddressAllowed(2, loaded, QStringLiteral("10.0.0.1")));

    // A list that would reach 4096 bytes stays in memory only; the stored one is kept.
    QList<QStringList> many;
    // Two hundred entries of this length push the encoded image to the 4096-byte limit. The call
    // still returns the new list, but it reports one error, leaves saved false and does not touch
    // the stored list.
    for (int i = 0; i < 200; ++i)
        many.append({QStringLiteral("Host %1").arg(i), "172.16.0.1", "172.16.0.1"});
    RebuildIpFilter(store, many, &saved);
    EXPECT_FALSE(saved);
    EXPECT_EQ(errors.size(), 1);
    ASSERT_TRUE(LoadIpFilter(store, &loaded));
    EXPECT_EQ(loaded, list);
}

} // namespace
