// The arguments of one larkspanctl subcommand: words and "--name" options, some of which take
// a value ("--full-name TEXT" or "--full-name=TEXT"). "--" ends the options, so that a word
// may begin with "-".
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class CCtlArguments
{
public:
    // `flags` are options without a value, `valued` those with one. False, with `error` set,
    // for an unknown option or a missing value.
    bool Parse(const QStringList& arguments, const QStringList& flags, const QStringList& valued,
               QString* error);

    const QStringList& Words() const { return m_words; }
    bool Has(const QString& option) const { return m_flags.contains(option) || m_values.contains(option); }
    QString Value(const QString& option) const { return m_values.value(option); }

private:
    QStringList m_words;
    QSet<QString> m_flags;
    QHash<QString, QString> m_values;
};
