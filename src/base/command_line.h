// The program's command line: the switch c ("/c:" or "-c:", either case) names an INI file
// that replaces the user's profile as the settings store.
#pragma once

#include <QString>
#include <QStringList>

// Returns the INI path selected by the arguments (without the program name), or an empty
// string for profile mode. A later c switch replaces an earlier one; a c switch with a colon
// keeps what follows the first colon with every double quote removed; without a colon it keeps
// the rest of the parameter as it is. Other switches and plain parameters change nothing.
QString ParseIniSwitch(const QStringList& arguments);
