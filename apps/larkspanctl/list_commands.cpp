// The list subcommands: domain, filter, forward, block and mx.
#include "ctl_arguments.h"
#include "ctl_commands.h"
#include "ctl_output.h"
#include "ctl_password.h"

#include "base/setting_keys.h"
#include "settings/settings_service.h"
#include "relay/predefined_server.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Parses the arguments; false (with the usage error printed and `exit` set) when they are wrong.
bool ParseArguments(const QString& command, const QStringList& arguments, const QStringList& flags,
                    const QStringList& valued, CCtlArguments* parsed, int* exit)
{
    QString error;
    if (parsed->Parse(arguments, flags, valued, &error))
        return true;
    *exit = UsageError(command, error);
    return false;
}

// Called when the words match no form of the subcommand; an empty list means the action itself is
// missing.
int WrongWords(const QString& command, const QStringList& words)
{
    return UsageError(command, words.isEmpty()
                                   ? QStringLiteral("what to do is missing")
                                   : QStringLiteral("unexpected \"%1\"").arg(words.join(u' ')));
}

// Prints a list: one row per entry, its columns under `headers`.
int ListEntries(SCtlContext& context, EList list, const QStringList& headers, const QStringList& keys)
{
    // Each entry is split into its columns by SplitEntry, so headers and keys must list the
    // columns in that same order.
    SCtlTable table{headers, keys, {}};
    for (const QString& entry : context.service.Entries(list)) {
        QList<QJsonValue> row;
        for (const QString& column : SplitEntry(list, entry))
            row.append(column);
        table.rows.append(row);
    }
    PrintTable(table, context.json);
    return kExitOk;
}

// Removes every entry whose first column is `key` (without regard to case).
int RemoveByFirstColumn(SCtlContext& context, EList list, const QString& key)
{
    QStringList matching;
    for (const QString& entry : context.service.Entries(list)) {
        // Only the first column is compared, without regard to case, so "mx remove Example.org"
        // matches "example.org"; every matching entry is collected, not just the first.
        if (SplitEntry(list, entry)[0].compare(key, Qt::CaseInsensitive) == 0)
            matching.append(entry);
    }
    // No match changes nothing and gives exit 1.
    if (matching.isEmpty())
        return Refuse(QStringLiteral("'%1' is not in the list of %2.").arg(key, ListInfo(list).name));
    // The removals run one after another and stop at the first refusal; entries removed before it
    // stay removed, and only the last result is reported.
    SChangeResult result;
    for (const QString& entry : matching) {
        result = context.service.RemoveEntry(list, entry);
        if (!result.ok)
            break;
    }
    return Report(result);
}

// The subcommands of one plain list: list, add COLUMNS..., remove KEY.
int RunPlainList(SCtlContext& context, const QStringList& arguments, const QString& command,
                 EList list, const QStringList& headers, const QStringList& keys)
{
    CCtlArguments parsed;
    int exit = kExitOk;
    if (!ParseArguments(command, arguments, {}, {}, &parsed, &exit))
        return exit;
    const QStringList& words = parsed.Words();
    const QString action = words.value(0);
    // add takes exactly one word per column after the action: a list of two columns needs "forward
    // add FROM TO", three words in all.
    const int columns = ListInfo(list).columns;
    if (action == u"list" && words.size() == 1)
        return ListEntries(context, list, headers, keys);
    if (action == u"add" && words.size() == 1 + columns)
        return Report(context.service.AddEntry(list, words.mid(1)));
    // On a one-column list the word is the whole entry; on a longer one every entry whose first
    // column matches goes, so "forward remove FROM" removes each rule of that FROM.
    if (action == u"remove" && words.size() == 2)
        return columns == 1 ? Report(context.service.RemoveEntry(list, words[1]))
                            : RemoveByFirstColumn(context, list, words[1]);
    return WrongWords(command, words);
}

// A name's index is the stored value of the filter mode: none 0, deny-listed 1, allow-listed 2.
// Any other stored value is shown as "refuse-all".
const QStringList kModeNames{QStringLiteral("none"), QStringLiteral("deny-listed"),
                             QStringLiteral("allow-listed")};

// "A.B.C.D" or "A.B.C.D-E.F.G.H" as start and end (empty for a single address).
void SplitRange(const QString& text, QString* start, QString* end)
{
    const qsizetype dash = text.indexOf(u'-');
    *start = dash < 0 ? text : text.left(dash);
    *end = dash < 0 ? QString() : text.mid(dash + 1);
}

} // namespace

int RunDomain(SCtlContext& context, const QStringList& arguments)
{
    return RunPlainList(context, arguments, QStringLiteral("domain"), EList::LocalDomains,
                        {QStringLiteral("Domain")}, {QStringLiteral("domain")});
}

int RunForward(SCtlContext& context, const QStringList& arguments)
{
    return RunPlainList(context, arguments, QStringLiteral("forward"), EList::ForwardRules,
                        {QStringLiteral("From"), QStringLiteral("To")},
                        {QStringLiteral("from"), QStringLiteral("to")});
}

int RunBlock(SCtlContext& context, const QStringList& arguments)
{
    return RunPlainList(context, arguments, QStringLiteral("block"), EList::BlockedSenders,
                        {QStringLiteral("Email Address")}, {QStringLiteral("address")});
}

// The password column is never printed, and add builds a five-column entry of domain, server,
// user, password and fingerprint.
int RunMx(SCtlContext& context, const QStringList& arguments)
{
    const QString command = QStringLiteral("mx");
    const QString user = QStringLiteral("--user");
    const QString fromStdin = QStringLiteral("--password-stdin");
    const QString fingerprint = QStringLiteral("--fingerprint");
    CCtlArguments parsed;
    int exit = kExitOk;
    // "--password-stdin" is a flag, while "--user" and "--fingerprint" take a value.
    if (!ParseArguments(command, arguments, {fromStdin}, {user, fingerprint}, &parsed, &exit))
        return exit;
    const QStringList& words = parsed.Words();
    const QString action = words.value(0);
    if (action == u"list" && words.size() == 1) {
        SCtlTable table{{QStringLiteral("Domain"), QStringLiteral("Relay to"), QStringLiteral("User"),
                         QStringLiteral("Password"), QStringLiteral("Fingerprint")},
                        {QStringLiteral("domain"), QStringLiteral("server"), QStringLiteral("user"),
                         QStringLiteral("hasPassword"), QStringLiteral("fingerprint")},
                        {}};
        for (const QString& entry : context.service.Entries(EList::PredefinedServers)) {
            const QStringList columns = SplitEntry(EList::PredefinedServers, entry);
            // People see whether a password is set, never the password.
            const bool hasPassword = !columns[3].isEmpty();
            // JSON shows the password column as the boolean hasPassword; text shows "****" for a
            // set password and an empty cell otherwise.
            const QJsonValue password = context.json ? QJsonValue(hasPassword)
                                                     : QJsonValue(hasPassword ? QStringLiteral("****")
                                                                              : QString());
            table.rows.append({columns[0], columns[1], columns[2], password, columns[4]});
        }
        PrintTable(table, context.json);
        return kExitOk;
    }
    if (action == u"add" && words.size() == 3) {
        // "--password-stdin" without "--user" is a usage error, so a password is never read for an
        // entry that has no user.
        if (parsed.Has(fromStdin) && !parsed.Has(user))
            return UsageError(command, QStringLiteral("--password-stdin goes with --user"));
        // The password is read only from standard input (or asked on the terminal): on the
        // command line other users would see it in the process list.
        QString password;
        // With --user the password comes from ReadPassword, whose failure code (2 for no terminal,
        // 1 for two different passwords) is returned unchanged; without it the password stays
        // empty.
        if (parsed.Has(user)) {
            if (const int read = ReadPassword(parsed.Has(fromStdin), &password); read != kExitOk)
                return read;
        }
        // Options not given become empty strings, so "mx add example.org mail.example.net:25"
        // stores an entry with empty user, password and fingerprint.
        return Report(context.service.AddEntry(
            EList::PredefinedServers, QStringList{words[1], words[2], parsed.Value(user), password,
                                          parsed.Value(fingerprint)}));
    }
    // remove matches the domain column without regard to case and removes every entry of that
    // domain.
    if (action == u"remove" && words.size() == 2)
        return RemoveByFirstColumn(context, EList::PredefinedServers, words[1]);
    return WrongWords(command, words);
}

int RunFilter(SCtlContext& context, const QStringList& arguments)
{
    const QString command = QStringLiteral("filter");
    CCtlArguments parsed;
    int exit = kExitOk;
    if (!ParseArguments(command, arguments, {}, {QStringLiteral("--description")}, &parsed, &exit))
        return exit;
    const QStringList& words = parsed.Words();
    const QString action = words.value(0);
    // FindSetting must find Keys::kIpFilterMode, because the pointer is used directly.
    const SSettingInfo& modeSetting = *FindSetting(Keys::kIpFilterMode);
    if (action == u"list" && words.size() == 1) {
        const int mode = context.service.Value(modeSetting).toInt();
        const QString modeName = kModeNames.value(mode, QStringLiteral("refuse-all"));
        if (!context.json) {
            PrintLine(QStringLiteral("Mode: %1").arg(modeName));
            // No JSON keys are passed, since this table is printed only as text; the JSON path
            // below builds its own objects.
            return ListEntries(context, EList::IpFilter,
                               {QStringLiteral("Description"), QStringLiteral("IP address"),
                                QStringLiteral("IP address (end of range)")},
                               {});
        }
        // The JSON form is one object holding the mode name and the entries, not the plain array
        // the other lists give.
        QJsonArray entries;
        for (const QString& entry : context.service.Entries(EList::IpFilter)) {
            const QStringList columns = SplitEntry(EList::IpFilter, entry);
            entries.append(QJsonObject{{"description", columns[0]}, {"start", columns[1]},
                                       {"end", columns[2]}});
        }
        PrintJson(QJsonObject{{"mode", modeName}, {"entries", entries}});
        return kExitOk;
    }
    if ((action == u"add" || action == u"remove") && words.size() == 2) {
        QString start;
        QString end;
        // add and remove use the same split of the address or range.
        SplitRange(words[1], &start, &end);
        if (action == u"add")
            return Report(context.service.AddEntry(
                EList::IpFilter, QStringList{parsed.Value(QStringLiteral("--description")), start, end}));
        // The entry to remove is joined with an empty description, so only the start and end come
        // from the command line.
        return Report(context.service.RemoveEntry(EList::IpFilter,
                                                  JoinEntry(EList::IpFilter, {QString(), start, end})));
    }
    if (action == u"mode" && words.size() == 1) {
        PrintLine(kModeNames.value(context.service.Value(modeSetting).toInt(),
                                   QStringLiteral("refuse-all")));
        return kExitOk;
    }
    if (action == u"mode" && words.size() == 2) {
        // The name is lowercased before the lookup, so "Deny-Listed" is accepted; its index is
        // stored as the setting's text.
        const qsizetype mode = kModeNames.indexOf(words[1].toLower());
        if (mode < 0)
            return UsageError(command, QStringLiteral("the mode is none, deny-listed or allow-listed"));
        const SChangeResult result = context.service.SetValue(modeSetting.key, QString::number(mode));
        // Mode 2 is allow-listed: with an empty list no client is admitted, so a warning goes to
        // standard error, but the change is stored all the same.
        if (result.ok && mode == 2 && context.service.Entries(EList::IpFilter).isEmpty())
            PrintNote(QStringLiteral("Warning: the IP filter list is empty, so every client is "
                                     "refused."));
        return Report(result);
    }
    return WrongWords(command, words);
}
