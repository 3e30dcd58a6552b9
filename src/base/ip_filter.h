// The IP address filter: decides whether a peer's IPv4 address may open a POP3 or SMTP session.
// A filter is a mode and a list of entries "description|start|end"; start and end are dotted
// addresses whose fields may be empty, and a start holding "*" is a pattern of whole fields.
//
// Thread use: the matching functions are pure and run on each session thread against that
// session's own copy of the mode and list. Load, save and rebuild use the settings store and run
// on the main thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class CSettingsStore;

// The filter modes offered by the console; any other value refuses every address.
enum IpFilterMode
{
    kIpFilterOff = 0,          // every address admitted, the list not consulted
    kIpFilterDenyListed = 1,   // admitted unless an entry matches
    kIpFilterAllowListed = 2,  // admitted only when an entry matches
};

// True when a session from `address` (dotted IPv4 text) may go on.
bool IsAddressAllowed(int mode, const QStringList& list, const QString& address);

// True when at least one entry of `list` matches `address`. Each entry is cut at its first "|",
// "," or ";" (the description before it), the rest again at the first of them into start and
// end; an entry without any of them is both start and end. A start holding "*" is matched as a
// pattern, anything else as a range.
bool MatchIpFilter(const QStringList& list, const QString& address);

// Pattern match by fields separated by ".": every field of the address must equal the
// pattern's field as text, or the pattern's field must be exactly "*".
bool MatchWildcardAddress(const QString& pattern, const QString& address);

// True when start <= address <= end. Each of the three with exactly four fields compares as
// its fields' decimal values (C atoi: empty or non-numeric is 0) in "%03d%03d%03d%03d" form;
// any other text compares as it stands.
bool MatchAddressRange(const QString& start, const QString& end, const QString& address);

// Appends to `fields` every piece of `text` cut at `separator`, trimmed, empty pieces included
// (an empty text gives one empty piece). Returns the number of pieces appended.
int SplitFields(const QString& text, QChar separator, QStringList* fields);

// Fills `list` from the stored filter ("IpFilter", "Addresses"); false, with `list` unchanged,
// when nothing usable is stored.
bool LoadIpFilter(const CSettingsStore& store, QStringList* list);
// Stores `list`; false when it was not written (too large, or the store failed; reported).
bool SaveIpFilter(CSettingsStore& store, const QStringList& list);
// Builds the list from the console's rows (description, start, end; a row without an end takes
// its start again), stores it, and returns it. `saved`, when given, receives the save result.
QStringList RebuildIpFilter(CSettingsStore& store, const QList<QStringList>& rows,
                            bool* saved = nullptr);
