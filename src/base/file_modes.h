// The access modes of the files that hold secrets or mail. A settings file the server creates
// is its owner's alone (the settings file's lock creates it 0600 before anything is written to
// it). Files that already exist keep the mode the administrator gave them; the engine only
// warns at start when others may read them.
//
// Thread use: pure functions over the file system; callable from any thread.
#pragma once

#include <QString>

// True when `path` exists and users other than its owner and group may read it (for a folder:
// list or enter it).
bool IsReadableByOthers(const QString& path);
