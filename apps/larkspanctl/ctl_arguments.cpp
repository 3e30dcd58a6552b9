/*
 * Splits a subcommand's arguments, in one pass from left to right, into plain words, value-less
 * flags and valued options. Parse fills the three members that Words, Has and Value read, and
 * stops at the first bad option.
 */
#include "ctl_arguments.h"

bool CCtlArguments::Parse(const QStringList& arguments, const QStringList& flags,
                          const QStringList& valued, QString* error)
{
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Only a double dash starts an option, so "-x" is kept as a word.
        if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            m_words.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = equals < 0 ? argument : argument.left(equals);
        // A flag written with "=" is not taken as a flag, and unless it is also a valued option it
        // is reported as unknown.
        if (flags.contains(name) && equals < 0) {
            m_flags.insert(name);
        } else if (valued.contains(name)) {
            if (equals >= 0) {
                m_values.insert(name, argument.mid(equals + 1));
            } else if (i + 1 < arguments.size()) {
                // The separate form takes the next argument even when it starts with "--":
                // "--full-name --x" stores "--x". A repeated option keeps its last value.
                m_values.insert(name, arguments[++i]);
            } else {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
        } else {
            *error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        }
    }
    return true;
}
