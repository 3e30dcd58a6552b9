// The five persisted lists that the settings interface edits entry by entry: where each is
// stored, how many columns its entries have (joined by "|" in the stored text), the rule for a
// new entry, what makes two entries the same, the live list it feeds and when a change takes
// effect. The user accounts have their own operations (CSettingsService).
//
// Thread use: the table is constant; the functions are pure.
#pragma once

#include "base/live_config.h"
#include "base/setting_keys.h"
#include "settings/setting_table.h"

#include <QString>
#include <QStringList>

enum class EList
{
    BlockedSenders,
    LocalDomains,
    ForwardRules,
    PredefinedServers,
    IpFilter,
};

struct SListInfo
{
    EList id;
    Keys::ListKey key;
    QString name;   // "local domains", as messages name the list
    int columns;
    EEffect effect;
    // The rule for the columns of a new or changed entry: empty when accepted.
    QString (*check)(const QStringList& columns);
    QStringList (CLiveConfig::*live)() const;
    void (CLiveConfig::*setLive)(const QStringList&);
};

const SListInfo& ListInfo(EList list);
const QList<EList>& AllLists();

// The columns of a stored entry: split at "|"; text after the last column's "|" is dropped and
// missing columns are empty. An IP filter entry without an end shows its start as the end.
QStringList SplitEntry(EList list, const QString& entry);
// The stored text of an entry's columns (an IP filter entry always carries its end; a
// predefined mail server leaves out the empty login columns at its end).
QString JoinEntry(EList list, const QStringList& columns);
// What makes two entries the same, compared without regard to case: all columns, or for the
// IP filter its two addresses (the description is not part of it), or for a predefined mail
// server its domain and server (its login is not part of it).
QString EntryIdentity(EList list, const QString& entry);
// An entry as messages and listings show it: a predefined mail server's password as "****".
QString ShownEntry(EList list, const QString& entry);
// An entry as the console's lists show its row, for the console's messages: "10.0.0.1 to
// 10.0.0.9 (office)" for an IP filter entry, "a@x.test → b@y.test" for a forward rule,
// "partner.test → mail.partner.test:465 (me)" for a predefined mail server (never its password).
QString ListedEntry(EList list, const QString& entry);

// The index of `entry` in `entries`: the same text first, then the same identity; -1 if none.
qsizetype FindListEntry(EList list, const QStringList& entries, const QString& entry);

// The stored text of a new entry given by its columns (`prepared`), or the reason it is
// refused: more columns than the list has, the list's rule broken, a control character, or an
// entry of the same identity listed in a row other than `skip` (the row it replaces, or -1).
// `shown` gives the form in which the reason names a listed entry.
QString PrepareListEntry(EList list, const QStringList& entries, QStringList columns,
                         qsizetype skip, QString* prepared,
                         QString (*shown)(EList, const QString&) = &ShownEntry);

// The columns of an entry typed as one text: a single-column entry is its whole text, the
// others are cut at every "|".
QStringList TypedColumns(EList list, const QString& entry);
