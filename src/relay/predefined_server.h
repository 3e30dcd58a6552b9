// One entry of the predefined mail servers: "domain|server[:port]|user|password|fingerprint".
// The last three are optional; an entry of two fields is a plain mail server, as entries always
// were. A server with a user is a smart host that takes mail only after a login, which goes
// over TLS only; a fingerprint pins the server's certificate (also without a user). The
// password is kept in the settings file like the account passwords and is shown as "****".
//
// Thread use: pure functions.
#pragma once

#include <QByteArray>
#include <QString>

struct SPredefinedServer
{
    QString domain;       // lower case; "*" for every domain without an entry of its own
    QString server;       // host name or address with an optional ":port"; empty: no server
    QString user;         // the login at the server; empty: none
    QString password;
    QString fingerprint;  // the pinned SHA-256 fingerprint of the server's certificate, as typed

    // The server must be reached over TLS with its certificate checked.
    bool IsSmartHost() const { return !user.isEmpty() || !fingerprint.isEmpty(); }
};

// The fields of a stored entry: cut at every "|", missing fields empty. White space around the
// server, user and fingerprint is dropped; the password is taken exactly.
SPredefinedServer ParsePredefinedServer(const QString& entry);

// The entry as people see it: the password, when there is one, as "****".
QString HidePredefinedPassword(const QString& entry);

// The 32 bytes of a SHA-256 fingerprint written as hex, with or without a ":" between the
// bytes ("AA:BB:..." as the server's own log line shows its certificate), in either case.
// Empty when the text is no such fingerprint.
QByteArray ParseSha256Fingerprint(const QString& text);
