// What the tests of the configuration pages and the setup wizard share: the console's prompts
// answered from a script (message boxes recorded and answered, the console's own dialogs
// handed to scripted steps that fill them in, folder choosers given paths), a console window
// on its own settings showing the Configuration view, and real mail clients run as programs
// while the window's event loop goes on.
#pragma once

#include "console/views/config_view.h"
#include "console/dialogs/entry_dlg.h"
#include "console/prompt.h"
#include "console/server_dlg.h"
#include "console_test_support.h"

#include <QDialog>
#include <QLineEdit>
#include <QProcess>

struct SDialogScript
{
    // A step receives the dialog (shown) and answers Ok (accept it through its checks) or
    // Cancel. Steps are taken in order; a dialog with no step left is cancelled.
    using Step = std::function<QMessageBox::StandardButton(QDialog*)>;

    SDialogScript()
    {
        CPrompt::SetHook([this](const SPromptRequest& request) {
            requests.append(request);
            SPromptAnswer answer;
            switch (request.kind) {
            case SPromptRequest::EKind::Dialog:
                dialogCaptions.append(request.caption);
                answer.button = steps.isEmpty() ? QMessageBox::Cancel : steps.takeFirst()(request.dialog);
                break;
            case SPromptRequest::EKind::Directory:
            case SPromptRequest::EKind::SaveFileName:
            case SPromptRequest::EKind::OpenFileName:
                answer.fileName = folders.isEmpty() ? QString() : folders.takeFirst();
                break;
            case SPromptRequest::EKind::Message:
                messages.append(request.text);
                answer.button = buttons.isEmpty() ? QMessageBox::Ok : buttons.takeFirst();
                break;
            }
            return answer;
        });
    }
    ~SDialogScript() { CPrompt::SetHook({}); }

    // A step that types `columns` into an entry editor's fields, records what they showed
    // before, and answers OK.
    Step Fill(const QStringList& columns, QStringList* shown = nullptr)
    {
        return [columns, shown](QDialog* dialog) {
            auto* editor = qobject_cast<CEntryDlg*>(dialog);
            if (!editor)
                return QMessageBox::Cancel;
            if (shown)
                *shown = editor->Columns();
            for (int i = 0; i < columns.size(); ++i)
                editor->Field(i)->setText(columns[i]);
            return QMessageBox::Ok;
        };
    }

    QList<Step> steps;
    QList<QMessageBox::StandardButton> buttons;   // answers to message boxes; OK when empty
    QStringList folders;
    QList<SPromptRequest> requests;
    QStringList messages;
    QStringList dialogCaptions;
};

// The console window on a settings file of its own, showing the Configuration view.
struct SConfigConsole
{
    explicit SConfigConsole(const QMap<QString, QVariant>& values = {{"AutoStart", 0}})
        : settings(values), window(settings.store)
    {
        window.show();
        window.ShowView(CServerDlg::kViewConfiguration);
        Pump();
    }
    CConfigView& View() { return *window.ConfigView(); }
    // A value as the settings file holds it now ("<none>" when it holds none).
    QString Stored(const QString& key, const QString& section = QStringLiteral("Settings")) const
    {
        return CSettingsStore(settings.IniPath()).GetProfileString(section, key, QStringLiteral("<none>"));
    }
    QByteArray IniBytes() const
    {
        QFile file(settings.IniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    SConsoleSettings settings;
    SDialogScript script;
    CServerDlg window;
};

// Runs a program to its end while the event loop goes on (the console's server answers it);
// its exit code, or -1 when it did not end within the time. `output` gets what it printed.
inline int RunClient(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
                     int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = PumpUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (output)
        *output = process.readAll();
    return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Sends one message with swaks, the SMTP test client; extra arguments (--auth ...) appended.
inline int SendWithSwaks(int smtpPort, const QString& to, const QString& subject,
                         const QStringList& extra = {}, QByteArray* output = nullptr)
{
    return RunClient(QStringLiteral("/usr/bin/swaks"),
                     QStringList{"--server", QStringLiteral("127.0.0.1:%1").arg(smtpPort), "--from",
                                 "sender@outside.test", "--to", to, "--header",
                                 QStringLiteral("Subject: %1").arg(subject), "--body", "Hello from the test."}
                         + extra,
                     output);
}
