/*
 * Splits a message's header into fields as they were received, keeping each field's folding; picks
 * the fields an h= list covers; and parses tag=value lists. CHeaderFieldReader is fed the message
 * lines in order until the empty line. SelectSignedFields then works on its Fields(), while
 * ParseDkimTags and WithoutWhiteSpace handle the text of a signature field or a key record.
 */
#include "mailauth/dkim_fields.h"

#include <QString>

namespace {

bool IsWsp(char c)
{
    return c == ' ' || c == '\t';
}

// Folding white space: CR and LF count too, because a folded field keeps the CR LF between its
// lines.
bool IsFws(char c)
{
    return IsWsp(c) || c == '\r' || c == '\n';
}

QByteArrayView TrimFws(QByteArrayView text)
{
    while (!text.isEmpty() && IsFws(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsFws(text.back()))
        text.chop(1);
    return text;
}

}  // namespace

bool CHeaderFieldReader::AddLine(QByteArrayView line)
{
    if (m_ended)
        return false;
    // The empty line ends the header. After it every call returns false at once, so body lines are
    // never taken as fields.
    if (line.isEmpty()) {
        m_ended = true;
        return false;
    }
    // A continuation line is joined with the CR LF it had, so text keeps the folding as received.
    // A continuation that comes before any field starts a field of its own.
    if (IsWsp(line.front()) && !m_fields.isEmpty()) {
        m_fields.back().text.append("\r\n");
        m_fields.back().text.append(line);
        return true;
    }
    SHeaderField field;
    field.text = line.toByteArray();
    const qsizetype colon = line.indexOf(':');
    // A line without a colon gives a field with an empty name.
    QByteArrayView name = colon < 0 ? QByteArrayView() : line.first(colon);
    while (!name.isEmpty() && IsWsp(name.back()))
        name.chop(1);
    field.name = name.toByteArray();
    m_fields.append(field);
    return true;
}

QList<const SHeaderField*> SelectSignedFields(const QList<SHeaderField>& fields,
                                              const QList<QByteArray>& names)
{
    // used keeps a field from being taken twice. With h=from:from and one From field, the first
    // entry is that field and the second is null.
    QList<bool> used(fields.size(), false);
    QList<const SHeaderField*> chosen;
    for (const QByteArray& name : names) {
        const SHeaderField* found = nullptr;
        for (qsizetype i = fields.size() - 1; i >= 0; --i) {
            if (!used[i] && fields[i].name.compare(name, Qt::CaseInsensitive) == 0) {
                used[i] = true;
                found = &fields[i];
                break;
            }
        }
        chosen.append(found);
    }
    return chosen;
}

bool ParseDkimTags(QByteArrayView text, QMap<QByteArray, QByteArray>* tags, QString* error)
{
    tags->clear();
    const QList<QByteArray> parts = text.toByteArray().split(';');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArrayView part = TrimFws(parts[i]);
        if (part.isEmpty()) {
            // Only the part after a final ';' may be empty: "a=1;" passes, but "a=1;;b=2" fails
            // with "empty tag".
            if (i == parts.size() - 1)
                break;
            *error = QStringLiteral("empty tag");
            tags->clear();
            return false;
        }
        const qsizetype equals = part.indexOf('=');
        // Rejects a part with no '=' and a part that begins with one.
        if (equals <= 0) {
            *error = QStringLiteral("tag without value");
            tags->clear();
            return false;
        }
        const QByteArray name = TrimFws(part.first(equals)).toByteArray();
        if (tags->contains(name)) {
            *error = QStringLiteral("tag %1 twice").arg(QString::fromLatin1(name));
            tags->clear();
            return false;
        }
        tags->insert(name, TrimFws(part.sliced(equals + 1)).toByteArray());
    }
    return true;
}

QByteArray WithoutWhiteSpace(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!IsFws(c))
            out.append(c);
    }
    return out;
}
