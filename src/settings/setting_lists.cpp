/*
 * Describes the five editable lists in one table indexed by EList, and converts entries between
 * their stored "|"-joined text and their columns. New entries go through PrepareListEntry, which
 * checks the column count, the list's own rule from the table, control characters and duplicates.
 * Duplicates and lookups compare EntryIdentity, which lowercases the text and, for some lists,
 * leaves columns out. ShownEntry and ListedEntry give the texts that messages use, and keep a
 * predefined server's password out of them.
 */
#include "settings/setting_lists.h"

#include "settings/entry_rules.h"
#include "relay/predefined_server.h"

namespace {

// Returns a reason for the first column that holds '|', since such text would split into extra
// columns once stored.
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

// Stops at the first failure: once reason is set, the later columns are not checked.
QString CheckForwardRule(const QStringList& columns)
{
    QString reason = CheckNoBar(columns);
    for (const QString& column : columns) {
        if (reason.isEmpty())
            reason = CheckAddressPattern(column);
    }
    return reason;
}

// "domain|server[:port]|user|password|fingerprint": a login needs both its user and its
// password; a fingerprint is the SHA-256 one the server's own log line shows. The password is
// never repeated in a message.
QString CheckPredefinedServer(const QStringList& columns)
{
    // The password column is tested on its own and then removed before CheckNoBar, so that no
    // refusal quotes it.
    if (columns[3].contains(u'|'))
        return QStringLiteral("A password cannot contain '|', which separates the columns.");
    QStringList shown = columns;
    shown.removeAt(3);
    QString reason = CheckNoBar(shown);
    // "*" stands for every domain without a record of its own.
    if (reason.isEmpty() && columns[0] != u"*")
        reason = CheckDomainName(columns[0]);
    if (reason.isEmpty())
        reason = CheckHostAndPort(columns[1]);
    if (reason.isEmpty() && !columns[2].isEmpty() && columns[3].isEmpty())
        reason = QStringLiteral("The login '%1' needs a password.").arg(columns[2]);
    if (reason.isEmpty() && columns[2].isEmpty() && !columns[3].isEmpty())
        reason = QStringLiteral("A password needs the user it belongs to.");
    // An empty fingerprint column means no fingerprint and is not checked; a filled one is refused
    // when ParseSha256Fingerprint returns an empty result.
    if (reason.isEmpty() && !columns[4].isEmpty() && ParseSha256Fingerprint(columns[4]).isEmpty())
        reason = QStringLiteral("'%1' is not a SHA-256 fingerprint: 32 bytes in hex, as "
                                "AA:BB:...").arg(columns[4]);
    return reason;
}

QString CheckFilterEntry(const QStringList& columns)
{
    return CheckIpFilterEntry(columns[0], columns[1], columns[2]);
}

// Rows must stay in the order of EList, because ListInfo indexes the table by the enumerator's
// value. The fourth field is the column count that SplitEntry, JoinEntry and PrepareListEntry rely
// on.
const QList<SListInfo>& Table()
{
    using C = CLiveConfig;
    static const QList<SListInfo> table{
        {EList::BlockedSenders, Keys::kBlockedSenders, QStringLiteral("blocked senders"), 1,
         EEffect::NewConnections, &CheckBlockedSender, &C::BlockedSenders, &C::SetBlockedSenders},
        {EList::LocalDomains, Keys::kLocalDomains, QStringLiteral("local domains"), 1,
         EEffect::NewConnections, &CheckLocalDomain, &C::LocalDomains, &C::SetLocalDomains},
        {EList::ForwardRules, Keys::kForwardRules, QStringLiteral("forward rules"), 2,
         EEffect::NewConnections, &CheckForwardRule, &C::ForwardRules, &C::SetForwardRules},
        {EList::PredefinedServers, Keys::kPredefinedServers, QStringLiteral("predefined mail servers"), 5,
         EEffect::NextRelayStart, &CheckPredefinedServer, &C::PredefinedServers, &C::SetPredefinedServers},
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
    static const QList<EList> lists{EList::BlockedSenders, EList::LocalDomains,
                                    EList::ForwardRules, EList::PredefinedServers, EList::IpFilter};
    return lists;
}

QStringList SplitEntry(EList list, const QString& entry)
{
    const int columns = ListInfo(list).columns;
    if (columns == 1)
        return {entry};
    QStringList parts = entry.split(u'|');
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
    // A mail server without a login is stored as it always was: "domain|server".
    while (list == EList::PredefinedServers && parts.size() > 2 && parts.last().isEmpty())
        parts.removeLast();
    // Example: the columns "x.test", "mail.x.test", "", "", "" are stored as "x.test|mail.x.test".
    // A fingerprint without a login keeps the empty user and password columns before it.
    return parts.join(u'|');
}

QString EntryIdentity(EList list, const QString& entry)
{
    QStringList columns = SplitEntry(list, entry);
    if (list == EList::IpFilter)
        columns.removeFirst();
    // A mail server is its domain and server; its login is not part of it.
    if (list == EList::PredefinedServers)
        columns.resize(2);
    return columns.join(u'|').toLower();
}

QString ShownEntry(EList list, const QString& entry)
{
    return list == EList::PredefinedServers ? HidePredefinedPassword(entry) : entry;
}

QString ListedEntry(EList list, const QString& entry)
{
    const QStringList columns = SplitEntry(list, entry);
    const QString arrow = QStringLiteral(" \u2192 ");
    // The row's main column, then what the row says of it in parentheses.
    auto withNote = [](const QString& text, const QString& note) {
        return note.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, note);
    };
    switch (list) {
    case EList::IpFilter:
        // A single address is shown once and a range by both ends; the description becomes the
        // note when there is one.
        return withNote(columns[1] == columns[2] ? columns[1]
                                                 : QStringLiteral("%1 to %2").arg(columns[1], columns[2]),
                        columns[0]);
    case EList::ForwardRules:
        return columns[0] + arrow + columns[1];
    case EList::PredefinedServers:
        // The note is the user column; the password column is never read here.
        return withNote(columns[0] + arrow + columns[1], columns[2]);
    case EList::BlockedSenders:
    case EList::LocalDomains:
        break;
    }
    return entry;
}

// The exact match is tried first so that, among entries sharing an identity, the very text asked
// for wins over an earlier look-alike.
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

QString PrepareListEntry(EList list, const QStringList& entries, QStringList columns,
                         qsizetype skip, QString* prepared, QString (*shown)(EList, const QString&))
{
    const SListInfo& info = ListInfo(list);
    // The count is checked before the resize, which would otherwise drop the surplus columns
    // silently. The echoed text goes through ShownEntry so that a predefined server's password is
    // not repeated.
    if (columns.size() > info.columns)
        return QStringLiteral("'%1' has more columns than the list of %2; '|' separates them.")
            .arg(ShownEntry(list, columns.join(u'|')), info.name);
    // Short input is padded with empty columns before the rule sees it, so every check can index
    // each column.
    columns.resize(info.columns);
    if (const QString reason = info.check(columns); !reason.isEmpty())
        return reason;
    for (const QString& column : columns) {
        if (HasControlCharacter(column))
            return QStringLiteral("An entry cannot contain line breaks or other control "
                                  "characters.");
    }
    *prepared = JoinEntry(list, columns);
    // The identity is taken from the joined text, so an IP filter entry without an end matches one
    // stored with the same start and end. The row at skip is left out, so an entry edited in place
    // is not refused as its own duplicate.
    const QString identity = EntryIdentity(list, *prepared);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i != skip && EntryIdentity(list, entries[i]) == identity)
            return QStringLiteral("'%1' is already in the list of %2.")
                .arg(shown(list, entries[i]), info.name);
    }
    return QString();
}

// Unlike SplitEntry, this neither pads nor cuts, so typed text with too many '|' keeps its extra
// columns for PrepareListEntry to refuse.
QStringList TypedColumns(EList list, const QString& entry)
{
    return ListInfo(list).columns == 1 ? QStringList{entry} : entry.split(u'|');
}
