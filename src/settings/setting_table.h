// Every scalar setting of the server in one table: where it is stored, its type and accepted
// range, its default, the live field it feeds, and when a change takes effect. The settings
// interface (CSettingsService) checks and applies changes by it, larkspanctl lists it, and a
// new setting becomes known to all of them by joining it.
//
// Thread use: the table is constant; any thread may read it.
#pragma once

#include "base/live_config.h"

#include <QList>
#include <QString>

enum class ESettingType
{
    Integer,   // a whole number within [minimum, maximum]
    Flag,      // stored as 0 or 1
    Text,      // a single line
    Secret,    // a single line that is never shown ("****")
};

// When a changed setting reaches the running server.
enum class EEffect
{
    AtOnce,
    NewConnections,    // sessions take it when their connection is accepted
    NextServerStart,   // the listeners read it when they open
    NextRelayStart,    // the relay thread copies it when it starts
    NextProgramStart,  // read once when the program starts
};

struct SSettingInfo
{
    QString section;
    QString key;
    ESettingType type;
    int minimum;
    int maximum;
    EEffect effect;
    // The value the store gives when the key is absent, in text form.
    QString (*defaultValue)();
    // The live field that holds the value while the server runs (at most one; none for keys
    // that are read from the store each time they are needed).
    std::atomic<int> CLiveConfig::*liveInt = nullptr;
    std::atomic<bool> CLiveConfig::*liveFlag = nullptr;
    void (CLiveConfig::*liveText)(const QString&) = nullptr;
    // A further rule for the value of a text setting: empty when accepted, else the reason.
    QString (*check)(const QString& value) = nullptr;

    // "Key" for the section "Settings", "Section/Key" otherwise.
    QString Name() const;
};

const QList<SSettingInfo>& SettingTable();

// The setting named "Key" (section "Settings") or "Section/Key", without regard to case; null
// when there is none.
const SSettingInfo* FindSetting(const QString& name);

// "Takes effect at once." and its kin.
QString EffectText(EEffect effect);
// What a change made without a running server in this process is told.
QString EffectWithoutServer();
