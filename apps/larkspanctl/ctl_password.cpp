/*
 * Gets a password either as one line of standard input or by asking twice on the terminal with
 * echo off. ReadPassword chooses the way and returns an exit code, AskWithoutEcho handles the
 * prompt and the terminal mode, and both read through ReadLine.
 */
#include "ctl_password.h"

#include "ctl_context.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// One line of standard input without its line end.
QString ReadLine()
{
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(char(c));
    // A carriage return left by a CRLF line end is dropped. Reading also stops at end of input, so
    // empty standard input gives an empty password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QString AskWithoutEcho(const char* prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved {};
    // When standard input is no terminal, tcgetattr fails and the line is read with no mode
    // change; otherwise echo is off only during the read and the saved settings are put back after
    // it.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const QString answer = ReadLine();
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so a line end is written to put the next output on its own
    // line.
    std::fputs("\n", stderr);
    return answer;
}

} // namespace

int ReadPassword(bool fromStdin, QString* password)
{
    if (fromStdin) {
        *password = ReadLine();
        return kExitOk;
    }
    if (!::isatty(STDIN_FILENO)) {
        PrintNote(QStringLiteral("larkspanctl: no terminal to ask for the password; give it on "
                                 "standard input with --password-stdin"));
        return kExitUsage;
    }
    const QString first = AskWithoutEcho("Password: ");
    const QString second = AskWithoutEcho("Repeat the password: ");
    if (first != second)
        return Refuse(QStringLiteral("The two passwords differ; nothing was changed."));
    *password = first;
    return kExitOk;
}
