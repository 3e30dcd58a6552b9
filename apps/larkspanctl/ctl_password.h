// Where larkspanctl takes a password from: never the command line (other users see it in the
// process list, and the shell keeps it in its history), but standard input with
// --password-stdin, or the terminal, asked twice without echo.
#pragma once

#include <QString>

// The password, or an exit code other than kExitOk with the reason printed: a usage error when
// there is no terminal to ask and --password-stdin was not given, refused when the two typed
// passwords differ.
int ReadPassword(bool fromStdin, QString* password);
