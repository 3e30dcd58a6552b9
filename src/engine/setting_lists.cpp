/*
 * Describes each settings list (its stored key, display name, column count, when a change takes
 * effect, its entry check and its live getter and setter) and converts entries between their
 * stored '|'-joined text and their columns. PrepareListEntry handles a new or edited entry: it
 * pads the typed columns, runs the list's check and a control-character check, joins them with
 * JoinEntry and refuses any other entry with the same identity. EntryIdentity compares entries
 * without regard to case, and for the IP filter it leaves out the first column.
 */
#include "engine/setting_lists.h"

#include "core/entry_rules.h"

namespace {

// Returns a message naming the first column that holds a '|', or an empty string when none does;
// an empty list passes.
QString CheckNoBar(const QStringList& columns)
{
    for (const QString& column : columns) {
        if (column.contains(u'|'))
            return QStringLiteral("'%1' cannot contain '|', which separates the columns.")
                .arg(column);
    }
    return QString();
}

QString CheckBlockedSender(const QStringList& columns)
{
    return CheckAddressPattern(columns[0]);
}

QString CheckLocalDomain(const QStringList& columns)
{
    return CheckDomainName(columns[0]);
}

QString CheckForwardRule(const QStringList& columns)
{
    QString reason = CheckNoBar(columns);
    // Every forward rule column must be an address pattern; the first reason found is kept, and
    // later columns are not checked once one has failed.
    for (const QString& column : columns) {
        if (reason.isEmpty())
            reason = CheckAddressPattern(column);
    }
    return reason;
}

QString CheckMxRecord(const QStringList& columns)
{
    QString reason = CheckNoBar(columns);
    // "*" stands for every domain without a record of its own.
    if (reason.isEmpty() && columns[0] != u"*")
        reason = CheckDomainName(columns[0]);
    // The host and port are checked only when the domain column passed.
    if (reason.isEmpty())
        reason = CheckHostAndPort(columns[1]);
    return reason;
}

QString CheckFilterEntry(const QStringList& columns)
{
    return CheckIpFilterEntry(columns[0], columns[1], columns[2]);
}

const QList<SListInfo>& Table()
{
    using C = CLiveConfig;
    // ListInfo indexes this table by the numeric value of an EList, so the rows must stay in the
    // enum's order; the number in each row is the column count that SplitEntry, JoinEntry and
    // PrepareListEntry pad or cut entries to.
    static const QList<SListInfo> table{
        {EList::BlockedSenders, Keys::kBlockedSenders, QStringLiteral("blocked senders"), 1,
         EEffect::NewConnections, &CheckBlockedSender, &C::BlockedSenders, &C::SetBlockedSenders},
        {EList::LocalDomains, Keys::kLocalDomains, QStringLiteral("local domains"), 1,
         EEffect::NewConnections, &CheckLocalDomain, &C::LocalDomains, &C::SetLocalDomains},
        {EList::ForwardRules, Keys::kForwardRules, QStringLiteral("forward rules"), 2,
         EEffect::NewConnections, &CheckForwardRule, &C::ForwardRules, &C::SetForwardRules},
        {EList::MxRecords, Keys::kMxRecords, QStringLiteral("predefined mail servers"), 2,
         EEffect::NextRelayStart, &CheckMxRecord, &C::MxRecords, &C::SetMxRecords},
        {EList::IpFilter, Keys::kIpFilter, QStringLiteral("IP filter"), 3,
         EEffect::NewConnections, &CheckFilterEntry, &C::IpFilter, &C::SetIpFilter},
    };
    return table;
}

} // namespace

const SListInfo& ListInfo(EList list)
{
    return Table()[int(list)];
}

const QList<EList>& AllLists()
{
    // Same order as the rows of Table().
    static const QList<EList> lists{EList::BlockedSenders, EList::LocalDomains,
                                    EList::ForwardRules, EList::MxRecords, EList::IpFilter};
    return lists;
}

QStringList SplitEntry(EList list, const QString& entry)
{
    const int columns = ListInfo(list).columns;
    // A single-column entry is kept whole, even when it holds a '|'.
    if (columns == 1)
        return {entry};
    QStringList parts = entry.split(u'|');
    // Missing columns become empty strings and extra ones are dropped; for the IP filter an empty
    // third column takes the second's value, so 'a|b' splits into 'a', 'b', 'b'.
    parts.resize(columns);
    if (list == EList::IpFilter && parts[2].isEmpty())
        parts[2] = parts[1];
    return parts;
}

QString JoinEntry(EList list, const QStringList& columns)
{
    QStringList parts = columns;
    parts.resize(ListInfo(list).columns);
    if (list == EList::IpFilter && parts[2].isEmpty())
        parts[2] = parts[1];
    return parts.join(u'|');
}

QString EntryIdentity(EList list, const QString& entry)
{
    QStringList columns = SplitEntry(list, entry);
    // Leaving out the IP filter's first column makes two entries that differ only there count as
    // one; lowering the case makes 'A@X' and 'a@x' the same entry.
    if (list == EList::IpFilter)
        columns.removeFirst();
    return columns.join(u'|').toLower();
}

qsizetype FindListEntry(EList list, const QStringList& entries, const QString& entry)
{
    const qsizetype exact = entries.indexOf(entry);
    if (exact >= 0)
        return exact;
    const QString identity = EntryIdentity(list, entry);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (EntryIdentity(list, entries[i]) == identity)
            return i;
    }
    return -1;
}

// skip is the index of the entry being replaced, so an edit may keep its own identity, and -1
// skips none. prepared must point to a string; it is filled in after the column and character
// checks, before the duplicate search.
QString PrepareListEntry(EList list, const QStringList& entries, QStringList columns,
                         qsizetype skip, QString* prepared)
{
    const SListInfo& info = ListInfo(list);
    // Columns are counted before padding, so typing 'a|b|c' for a two-column list is refused
    // rather than cut to 'a|b'.
    if (columns.size() > info.columns)
        return QStringLiteral("'%1' has more columns than the list of %2; '|' separates them.")
            .arg(columns.join(u'|'), info.name);
    columns.resize(info.columns);
    if (const QString reason = info.check(columns); !reason.isEmpty())
        return reason;
    for (const QString& column : columns) {
        if (HasControlCharacter(column))
            return QStringLiteral("An entry cannot contain line breaks or other control "
                                  "characters.");
    }
    *prepared = JoinEntry(list, columns);
    const QString identity = EntryIdentity(list, *prepared);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i != skip && EntryIdentity(list, entries[i]) == identity)
            return QStringLiteral("'%1' is already in the list of %2.").arg(entries[i], info.name);
    }
    return QString();
}

QString KeptTail(EList list, const QString& storedEntry)
{
    // Only predefined mail server entries keep text beyond their columns. The loop finds the bar
    // after the last typed column: with two columns, 'd|h:25|x' gives '|x', while 'd|h:25' has too
    // few bars and gives an empty string.
    if (list != EList::MxRecords)
        return QString();
    qsizetype bar = -1;
    for (int i = 0; i < ListInfo(list).columns; ++i) {
        bar = storedEntry.indexOf(u'|', bar + 1);
        if (bar < 0)
            return QString();
    }
    return storedEntry.mid(bar);
}

QStringList TypedColumns(EList list, const QString& entry)
{
    // Unlike SplitEntry, this neither pads nor cuts, so PrepareListEntry still sees too many
    // columns.
    return ListInfo(list).columns == 1 ? QStringList{entry} : entry.split(u'|');
}
