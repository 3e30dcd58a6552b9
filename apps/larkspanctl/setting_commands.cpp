// The get, set and settings subcommands: the scalar settings of the settings table.
#include "ctl_arguments.h"
#include "ctl_commands.h"
#include "ctl_output.h"
#include "ctl_password.h"

#include "settings/settings_service.h"

namespace {
// This is the mask shown in place of any set password.
const QString kHidden = QStringLiteral("****");

// What a value shows: passwords as "****" when set.
QString Shown(const SSettingInfo& setting, const QString& value)
{
    // An empty secret stays empty, so an unset password can be told apart from a set one.
    return setting.type == ESettingType::Secret && !value.isEmpty() ? kHidden : value;
}
} // namespace

// Exactly one KEY is taken. An unknown key is a refusal rather than a usage error.
int RunGet(SCtlContext& context, const QStringList& arguments)
{
    CCtlArguments parsed;
    QString error;
    if (!parsed.Parse(arguments, {}, {}, &error))
        return UsageError(QStringLiteral("get"), error);
    if (parsed.Words().size() != 1)
        return UsageError(QStringLiteral("get"), QStringLiteral("one KEY is needed"));
    const SSettingInfo* setting = FindSetting(parsed.Words()[0]);
    if (!setting)
        return Refuse(QStringLiteral("There is no setting '%1'.").arg(parsed.Words()[0]));
    // The value comes from the settings service, so it is the effective value, passed through
    // Shown so a set password prints as "****".
    PrintLine(Shown(*setting, context.service.Value(*setting)));
    return kExitOk;
}

// An ordinary setting takes KEY VALUE. A password takes only KEY, and its value is read
// afterwards, so it never appears on the command line.
int RunSet(SCtlContext& context, const QStringList& arguments)
{
    const QString command = QStringLiteral("set");
    const QString fromStdin = QStringLiteral("--password-stdin");
    CCtlArguments parsed;
    QString error;
    if (!parsed.Parse(arguments, {fromStdin}, {}, &error))
        return UsageError(command, error);
    const QStringList& words = parsed.Words();
    if (words.isEmpty())
        return UsageError(command, QStringLiteral("the KEY is missing"));
    const SSettingInfo* setting = FindSetting(words[0]);
    if (!setting)
        return Refuse(QStringLiteral("There is no setting '%1'.").arg(words[0]));
    // The secret check comes before the word count, so "set KEY VALUE" for a password is refused
    // with a hint rather than stored.
    if (setting->type == ESettingType::Secret) {
        if (words.size() != 1)
            return UsageError(command, QStringLiteral("%1 is a password: give it on standard "
                                                      "input with --password-stdin, or type it "
                                                      "when asked").arg(setting->Name()));
        QString password;
        // A nonzero result from ReadPassword is returned as it is, and nothing is stored.
        if (const int exit = ReadPassword(parsed.Has(fromStdin), &password); exit != kExitOk)
            return exit;
        return Report(context.service.SetValue(setting->Name(), password));
    }
    if (words.size() != 2)
        return UsageError(command, QStringLiteral("a KEY and a VALUE are needed"));
    // The service's answer to SetValue is handed to Report, which gives the exit code.
    return Report(context.service.SetValue(setting->Name(), words[1]));
}

int RunSettings(SCtlContext& context, const QStringList& arguments)
{
    CCtlArguments parsed;
    QString error;
    if (!parsed.Parse(arguments, {}, {}, &error))
        return UsageError(QStringLiteral("settings"), error);
    if (!parsed.Words().isEmpty())
        return UsageError(QStringLiteral("settings"), QStringLiteral("no arguments are taken"));
    SCtlTable table{{QString(), QStringLiteral("Key"), QStringLiteral("Value"), QStringLiteral("Default")},
                    {QStringLiteral("changed"), QStringLiteral("key"), QStringLiteral("value"),
                     QStringLiteral("default")},
                    {}};
    // Every entry of SettingTable becomes one row, listed in table order.
    for (const SSettingInfo& setting : SettingTable()) {
        const QString value = context.service.Value(setting);
        const QString fallback = setting.defaultValue();
        // A setting counts as changed when its value differs as a string from its default, so "25"
        // against a default of "025" counts as changed.
        const bool changed = value != fallback;
        // In JSON the mark is a boolean; in text it is "*" or empty.
        const QJsonValue mark = context.json ? QJsonValue(changed)
                                             : QJsonValue(changed ? QStringLiteral("*") : QString());
        // Both the value and the default go through Shown, so a password never prints in either
        // column.
        table.rows.append({mark, setting.Name(), Shown(setting, value), Shown(setting, fallback)});
    }
    PrintTable(table, context.json);
    return kExitOk;
}
