// The Configuration view's pages, their editor dialogs and the setup wizard's pages, rendered
// for the screenshot program with sample settings.
#pragma once

#include <QString>

class CServerDlg;

// Fills the settings with a typical office's domains, accounts, lists and relay settings.
void FillSampleSettings(CServerDlg& window);

// Renders every page, editor dialog and wizard page to OUTPUT/NAME`suffix`.png; false when a
// file could not be written. `all`: every picture; otherwise one page, one dialog and one
// wizard page (the dark and the doubled runs).
bool RenderConfiguration(CServerDlg& window, const QString& output, const QString& suffix, bool all);
