// "TrustedNetworks": comma-separated addresses and CIDR ranges, IPv4 and IPv6, whose clients'
// mail is never checked (the office's own machines). Pure; any thread.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

using NetworkList = QList<QPair<QHostAddress, int>>;

// Reads the list; false with `error` naming the first entry that is neither an address nor a
// range. Blanks around entries are ignored; an empty text is an empty list.
bool ParseNetworkList(const QString& text, NetworkList* networks, QString* error);

// True when `address` (an IPv4-mapped IPv6 address counts as IPv4) lies in one of `networks`.
bool IsInNetworks(const QHostAddress& address, const NetworkList& networks);
