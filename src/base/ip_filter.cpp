/*
 * Decides whether a client address passes the IP filter kept in the settings store. Each entry is
 * "description|start|end" or a bare address. MatchIpFilter splits each entry and tests it as a
 * wildcard pattern when its start holds "*", and otherwise as an inclusive range compared through
 * zero-padded text keys. IsAddressAllowed turns that match into a verdict according to the filter
 * mode.
 */
#include "base/ip_filter.h"

#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <climits>
#include <cstdlib>

namespace {

const QLatin1Char kFieldSeparator('.');

bool IsEntrySeparator(QChar c)
{
    return c == QLatin1Char('|') || c == QLatin1Char(',') || c == QLatin1Char(';');
}

qsizetype FindEntrySeparator(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (IsEntrySeparator(text[i]))
            return i;
    }
    return -1;
}

// The C library's atoi on one field, kept within int.
int FieldValue(const QString& field)
{
    const QByteArray bytes = field.toLatin1();
    // strtol stops at the first non-digit, so "12a" gives 12 and a field without digits gives 0.
    const long value = std::strtol(bytes.constData(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

// A dotted address of four fields as a 12-digit text that orders as the address does.
QString RangeKey(const QString& text)
{
    QStringList fields;
    if (SplitFields(text, kFieldSeparator, &fields) != 4)
        return text;
    return QString::asprintf("%03d%03d%03d%03d", FieldValue(fields[0]), FieldValue(fields[1]),
                             FieldValue(fields[2]), FieldValue(fields[3]));
}

} // namespace

bool IsAddressAllowed(int mode, const QStringList& list, const QString& address)
{
    switch (mode) {
    case kIpFilterOff:
        return true;
    case kIpFilterDenyListed:
        return !MatchIpFilter(list, address);
    case kIpFilterAllowListed:
        return MatchIpFilter(list, address);
    // An unknown mode refuses every address.
    default:
        return false;
    }
}

bool MatchIpFilter(const QStringList& list, const QString& address)
{
    for (const QString& entry : list) {
        QString start;
        QString end;
        const qsizetype first = FindEntrySeparator(entry);
        if (first < 0) {
            start = entry;
            end = entry;
        } else {
            // A "," or ";" in the description also counts as the separator, so such an entry
            // splits further left than the console shows it; stored lists rely on this reading.
            const QString rest = entry.mid(first + 1);
            const qsizetype second = FindEntrySeparator(rest);
            if (second >= 0) {
                start = rest.left(second);
                end = rest.mid(second + 1);
            }
        }
        // The end is ignored for wildcard entries; the first matching entry ends the search.
        const bool match = start.contains(QLatin1Char('*'))
                               ? MatchWildcardAddress(start, address)
                               : MatchAddressRange(start, end, address);
        if (match)
            return true;
    }
    return false;
}

bool MatchWildcardAddress(const QString& pattern, const QString& address)
{
    QStringList patternFields;
    QStringList addressFields;
    SplitFields(pattern, kFieldSeparator, &patternFields);
    SplitFields(address, kFieldSeparator, &addressFields);
    for (qsizetype i = 0; i < addressFields.size(); ++i) {
        const QString field = i < patternFields.size() ? patternFields[i] : QString();
        if (field != QLatin1String("*") && field != addressFields[i])
            return false;
    }
    return true;
}

bool MatchAddressRange(const QString& start, const QString& end, const QString& address)
{
    // Inclusive on both bounds: 010000000005 sorts between the keys 010000000001 and 010000000009.
    const QString value = RangeKey(address);
    return QString::compare(value, RangeKey(start)) >= 0
           && QString::compare(value, RangeKey(end)) <= 0;
}

int SplitFields(const QString& text, QChar separator, QStringList* fields)
{
    // Pieces are appended to what `fields` already holds; an empty text still counts as one piece.
    const QStringList pieces = text.split(separator);
    for (const QString& piece : pieces)
        fields->append(piece.trimmed());
    return int(pieces.size());
}

bool LoadIpFilter(const CSettingsStore& store, QStringList* list)
{
    return store.LoadStringArray(Keys::kIpFilter.section, Keys::kIpFilter.entry,
                                 Keys::kIpFilter.sizeLimit, list);
}

bool SaveIpFilter(CSettingsStore& store, const QStringList& list)
{
    return store.SaveStringArray(Keys::kIpFilter.section, Keys::kIpFilter.entry,
                                 Keys::kIpFilter.sizeLimit, list);
}

QStringList RebuildIpFilter(CSettingsStore& store, const QList<QStringList>& rows, bool* saved)
{
    QStringList list;
    for (const QStringList& row : rows) {
        const QString description = row.value(0);
        const QString start = row.value(1);
        const QString end = row.value(2).isEmpty() ? start : row.value(2);
        list.append(description + QLatin1Char('|') + start + QLatin1Char('|') + end);
    }
    // The list is returned even when saving fails; `saved` may be null.
    const bool ok = SaveIpFilter(store, list);
    if (saved)
        *saved = ok;
    return list;
}
