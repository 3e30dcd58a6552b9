// The answer to a change of settings, lists or accounts: whether it was stored, and when it
// takes effect or why it was refused, in a text fit for a message box or a terminal.
#pragma once

#include <QString>

struct SChangeResult
{
    bool ok = false;
    QString text;   // when the change takes effect, or why it was refused

    static SChangeResult Done(const QString& text) { return {true, text}; }
    static SChangeResult Refused(const QString& text) { return {false, text}; }
};
