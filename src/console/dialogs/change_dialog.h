// How the console's dialogs hand a change to the settings interface: the dialog opens, what is
// entered goes to the settings interface, and a refusal is shown with its reason in a box
// captioned like the dialog, which then opens again with what was typed, until the change is
// taken or the dialog is cancelled. Main thread only.
#pragma once

#include "settings/settings_service.h"

#include <functional>
#include <optional>

class QDialog;

// `apply` reads the dialog's fields and hands them to the settings interface. The result of the
// change taken, or nothing when the dialog was cancelled.
std::optional<SChangeResult> RunChangeDialog(QDialog& dialog, const std::function<SChangeResult()>& apply);
