// Reading the parts of a mail address as it appears in an envelope or a command: an optional
// display name, the address in angle brackets, the user part before the first "@" and the
// domain after it.
//
// Thread use: pure functions; callable from any thread.
#pragma once

#include <QString>

// The user part: the text inside the first "<" and the following ">" (when present), before
// its first "@", white space removed at both ends.
QString GetAddressUser(const QString& address);

// The domain part: the text inside the angle brackets as above, after its first "@" (the whole
// text when there is no "@"), white space removed at both ends.
QString GetAddressDomain(const QString& address);
