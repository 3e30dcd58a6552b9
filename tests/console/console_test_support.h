// What the console tests share: one application object (offscreen), a temporary settings file
// with free loopback ports, message boxes answered through the prompt hook, and bounded waits
// that let the event loop run.
#pragma once

#include "console/prompt.h"
#include "base/settings_store.h"
#include "support/test_server.h"

#include <QApplication>
#include <QDialog>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <functional>
#include <ostream>

inline QApplication& ConsoleApp()
{
    static int argc = 1;
    static char name[] = "console_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds, for at most `timeoutMs`; true when it held.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The next line from a server whose sessions the console's own event loop starts: the loop runs
// while the line is awaited.
inline QByteArray PumpReadLine(LineClient& client, int timeoutMs = 10000)
{
    QByteArray line;
    bool ok = false;
    PumpUntil([&] {
        line = client.ReadLine(10, &ok);
        return ok;
    }, timeoutMs);
    return line;
}

inline void Pump()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Types `text` into a field as a user would (replacing what it held) and ends the edit with Enter.
inline void Type(QLineEdit* edit, const QString& text)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    Pump();
}

// Every prompt of the console while it lives: message boxes are recorded and answered with
// `button` (OK unless a test says otherwise), save dialogs with `saveAs`, and the console's own
// dialogs by `fillDialog`, which fills the fields and says whether to press OK (without it, or
// when it says no, they are cancelled). Dialogs are not recorded among the messages.
struct SPrompts
{
    SPrompts()
    {
        CPrompt::SetHook([this](const SPromptRequest& request) {
            SPromptAnswer answer;
            if (request.kind == SPromptRequest::EKind::Dialog) {
                ++dialogs;
                const bool ok = fillDialog && fillDialog(*request.dialog);
                answer.button = ok ? QMessageBox::Ok : QMessageBox::Cancel;
                return answer;
            }
            requests.append(request);
            answer.button = button;
            answer.fileName = saveAs;
            return answer;
        });
    }
    ~SPrompts() { CPrompt::SetHook({}); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const SPromptRequest& request : requests)
            texts.append(request.text);
        return texts;
    }

    QList<SPromptRequest> requests;
    QString saveAs;
    QMessageBox::StandardButton button = QMessageBox::Ok;
    std::function<bool(QDialog&)> fillDialog;
    int dialogs = 0;
};

// A settings file of its own: free ports, a mail folder and a log file in a temporary folder.
struct SConsoleSettings
{
    explicit SConsoleSettings(const QMap<QString, QVariant>& settings = {})
        : pop3Port(FreeLoopbackPort()), smtpPort(FreeLoopbackPort()), store(dir.filePath("larkspan.ini"))
    {
        ConsoleApp();
        Write("Port", pop3Port);
        Write("SmtpPort", smtpPort);
        Write("MailFolder", dir.filePath("mail/"));
        Write("LogLevel", 2);
        Write("LogPath", dir.path());
        for (auto it = settings.begin(); it != settings.end(); ++it)
            Write(it.key(), it.value());
    }
    void Write(const QString& key, const QVariant& value)
    {
        if (value.typeId() == QMetaType::Int)
            store.WriteProfileInt(QStringLiteral("Settings"), key, value.toInt());
        else
            store.WriteProfileString(QStringLiteral("Settings"), key, value.toString());
    }
    QString IniPath() const { return dir.filePath("larkspan.ini"); }
    QString LogFilePath() const { return dir.filePath("larkmail.log"); }
    QByteArray LogFile() const
    {
        QFile file(LogFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    int pop3Port;
    int smtpPort;
    CSettingsStore store;
};
