// Every modal question the console asks, message boxes, the save dialog and its own dialogs,
// goes through here, so that tests answer them in advance through one hook instead of a screen.
// Main thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

struct SPromptRequest
{
    enum class EKind { Message, SaveFileName, Dialog };
    EKind kind = EKind::Message;
    QDialog* dialog = nullptr;  // a dialog of the console: the hook fills its fields
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;             // message text; for a save dialog the proposed path
    QString filter;           // save dialog only
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

struct SPromptAnswer
{
    QMessageBox::StandardButton button = QMessageBox::Ok;   // for a dialog: Ok or Cancel
    QString fileName;         // empty: the save dialog was cancelled
};

class CPrompt
{
public:
    using Hook = std::function<SPromptAnswer(const SPromptRequest&)>;

    static QMessageBox::StandardButton Message(QWidget* parent, QMessageBox::Icon icon,
                                               const QString& caption, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    // The chosen path, or empty when cancelled. An existing file is replaced only after the
    // dialog has asked.
    static QString SaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                                const QString& filter);

    // Runs one of the console's own dialogs modally; QDialog::Accepted or Rejected.
    static int Exec(QDialog& dialog);

    // While a hook is set, no prompt reaches the screen: the hook answers each one.
    static void SetHook(Hook hook);
};
