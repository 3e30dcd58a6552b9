// Every modal question the console asks, message boxes, the file and folder choosers and its own
// dialogs, goes through here, so that tests answer them in advance through one hook instead of
// a screen. Main thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

struct SPromptRequest
{
    enum class EKind { Message, SaveFileName, OpenFileName, Directory, Dialog };
    EKind kind = EKind::Message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;             // message text; for a save dialog the proposed path; for a
                              // folder chooser the folder it starts in
    QString filter;           // file choosers only
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QDialog* dialog = nullptr; // Dialog: the console's own dialog, ready to be filled in
};

struct SPromptAnswer
{
    QMessageBox::StandardButton button = QMessageBox::Ok;   // Dialog: Ok accepts it
    QString fileName;         // empty: the file or folder chooser was cancelled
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
    // An existing file chosen in the desktop's file chooser, starting at `start` (a file or
    // its folder); empty when cancelled.
    static QString OpenFileName(QWidget* parent, const QString& caption, const QString& start,
                                const QString& filter);
    // A folder chosen in the desktop's folder chooser, starting at `start`; empty when cancelled.
    static QString Directory(QWidget* parent, const QString& caption, const QString& start);
    // The same, written as the mail folder setting is stored: a clean path with its closing "/".
    static QString MailFolder(QWidget* parent, const QString& caption, const QString& start);
    // Runs one of the console's own dialogs modally: QDialog::Accepted or Rejected. With a hook
    // the dialog is shown without a loop of its own; the hook may fill its fields (found by
    // object name) and answer Ok to accept it as OK would, through the dialog's own checks
    // (accept(), done()); Cancel, or checks that keep it open, reject it.
    static int Exec(QDialog& dialog);

    // While a hook is set, no prompt reaches the screen: the hook answers each one.
    static void SetHook(Hook hook);
};
