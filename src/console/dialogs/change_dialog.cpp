/*
 * Reopens the same dialog object after each refused change, so its fields keep what was typed;
 * only a taken change or Cancel ends the loop.
 */
#include "console/dialogs/change_dialog.h"

#include "console/prompt.h"

#include <QDialog>

std::optional<SChangeResult> RunChangeDialog(QDialog& dialog, const std::function<SChangeResult()>& apply)
{
    while (CPrompt::Exec(dialog) == QDialog::Accepted) {
        const SChangeResult result = apply();
        if (result.ok)
            return result;
        CPrompt::Message(dialog.parentWidget(), QMessageBox::Warning, dialog.windowTitle(), result.text);
    }
    return std::nullopt;
}
