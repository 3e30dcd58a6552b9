/*
 * Routes every modal question through one process-wide hook. With a hook set, each call packs its
 * arguments into a request and returns the hook's answer, and no window opens. Without one, it
 * opens the real message box, file chooser or dialog. The request's text carries the message, the
 * proposed path or the starting folder, according to the kind.
 */
#include "console/prompt.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>

namespace {
// A function-local static holds the hook; an empty function means no hook, so SetHook with an
// empty one brings the real prompts back.
CPrompt::Hook& CurrentHook()
{
    static CPrompt::Hook hook;
    return hook;
}
} // namespace

void CPrompt::SetHook(Hook hook)
{
    CurrentHook() = std::move(hook);
}

QMessageBox::StandardButton CPrompt::Message(QWidget* parent, QMessageBox::Icon icon,
                                             const QString& caption, const QString& text,
                                             QMessageBox::StandardButtons buttons)
{
    if (CurrentHook()) {
        SPromptRequest request;
        request.icon = icon;
        request.caption = caption;
        request.text = text;
        request.buttons = buttons;
        return CurrentHook()(request).button;
    }
    // Without a hook the box runs its own modal loop, and exec's result is the button pressed.
    QMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString CPrompt::SaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                              const QString& filter)
{
    if (CurrentHook()) {
        SPromptRequest request;
        request.kind = SPromptRequest::EKind::SaveFileName;
        request.caption = caption;
        request.text = proposedPath;
        request.filter = filter;
        return CurrentHook()(request).fileName;
    }
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter);
}

QString CPrompt::OpenFileName(QWidget* parent, const QString& caption, const QString& start,
                              const QString& filter)
{
    if (CurrentHook()) {
        SPromptRequest request;
        request.kind = SPromptRequest::EKind::OpenFileName;
        request.caption = caption;
        request.text = start;
        request.filter = filter;
        return CurrentHook()(request).fileName;
    }
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}

QString CPrompt::Directory(QWidget* parent, const QString& caption, const QString& start)
{
    if (CurrentHook()) {
        SPromptRequest request;
        request.kind = SPromptRequest::EKind::Directory;
        request.caption = caption;
        request.text = start;
        return CurrentHook()(request).fileName;
    }
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

QString CPrompt::MailFolder(QWidget* parent, const QString& caption, const QString& start)
{
    QString folder = Directory(parent, caption, start);
    if (folder.isEmpty())
        return folder;
    // The chosen folder is normalised and given one closing slash: "/srv/mail//in" becomes
    // "/srv/mail/in/". A cancel stays empty.
    folder = QDir::cleanPath(folder);
    if (!folder.endsWith(u'/'))
        folder.append(u'/');
    return folder;
}

int CPrompt::Exec(QDialog& dialog)
{
    if (CurrentHook()) {
        SPromptRequest request;
        request.kind = SPromptRequest::EKind::Dialog;
        request.caption = dialog.windowTitle();
        request.dialog = &dialog;
        // Shown, not run: the hook sees it as the user would, and the test goes on at once.
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        // Ok calls accept(), which runs the dialog's own checks. If those refuse, the dialog stays
        // visible, and the step below rejects it.
        if (CurrentHook()(request).button == QMessageBox::Ok)
            dialog.accept();
        // Still open: its own checks kept it (or the hook cancelled).
        if (dialog.isVisible())
            dialog.reject();
        // After accept() or reject() the result holds Accepted or Rejected, just as exec() would
        // have returned.
        return dialog.result();
    }
    return dialog.exec();
}
