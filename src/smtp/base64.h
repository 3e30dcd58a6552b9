// Base64 decoding of AUTH credentials (RFC 4648 alphabet), lenient the way mail clients need:
// characters outside the alphabet, "=" included, are skipped and missing padding is fine.
//
// Thread use: pure function; callable from any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Decodes groups of four alphabet characters into three bytes; a final group of two or three
// gives one or two bytes, a single leftover character none. The result may hold zero bytes.
QByteArray Base64Decode(QByteArrayView text);
