// The pieces of a message DKIM works on: its header fields as they stand (RFC 5322 2.2, with
// their folding), the choice of the fields a signature covers (RFC 6376 5.4.2), and tag=value
// lists (RFC 6376 3.2).
//
// Thread use: values and pure functions.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>

struct SHeaderField
{
    QByteArray name;  // as written, without white space before the colon
    QByteArray text;  // the whole field: name, colon, value and its folding, without the final CR LF
};

// Collects the header fields of a message from its lines (without their CR LF) until the empty
// line that ends the header: a line that begins with white space continues the field before it.
class CHeaderFieldReader
{
public:
    // False once the header has ended (this line was the empty one, or a later line).
    bool AddLine(QByteArrayView line);
    bool Ended() const { return m_ended; }
    const QList<SHeaderField>& Fields() const { return m_fields; }

private:
    QList<SHeaderField> m_fields;
    bool m_ended = false;
};

// The fields named by `names` (an h= list, in its order), each taken from the bottom of the
// header up and each field taken once; a name with no field left adds a null entry, which
// signs and verifies as nothing (RFC 6376 5.4.2). Names compare without regard to case.
QList<const SHeaderField*> SelectSignedFields(const QList<SHeaderField>& fields,
                                              const QList<QByteArray>& names);

// A tag list: tag names to values with the white space around them removed. Empty (and
// `error` set) when it is malformed or names a tag twice; an empty final tag after ';' is
// allowed.
bool ParseDkimTags(QByteArrayView text, QMap<QByteArray, QByteArray>* tags, QString* error);

// `text` without any white space (folded base64 values: b=, bh=, p=).
QByteArray WithoutWhiteSpace(QByteArrayView text);
