// The parameters that may follow the reverse path of MAIL FROM: SIZE (RFC 1870) and BODY
// (RFC 6152), both announced in the EHLO reply. They are taken off the address, so that only
// the address reaches the envelope.
//
// Thread use: pure functions; callable from any thread.
#pragma once

#include <QByteArray>

// Splits the text after "MAIL FROM:" into the reverse path and what follows it. A path in
// angle brackets ends at the first ">"; one without ends at the first blank. Both parts come
// without white space at their ends.
void SplitMailArgument(const QByteArray& text, QByteArray* path, QByteArray* parameters);

// The refusal of the parameters (blank-separated "KEY=value", keys in any letter case), or an
// empty text when every one is accepted: "SIZE=n" within `maxMessageSize` (0: no limit) and
// "BODY=7BIT" or "BODY=8BITMIME".
QByteArray CheckMailParameters(const QByteArray& parameters, qint64 maxMessageSize);

inline constexpr char kMessageTooBig[] = "552 Message size exceeds fixed maximum message size";
