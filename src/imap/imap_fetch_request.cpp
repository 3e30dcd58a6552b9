/*
 * Reads the data items of a FETCH command into SFetchItem records. ParseFetchItems collects the
 * atoms from a list or a single atom and expands the ALL, FAST and FULL macros. ParseItem turns
 * each atom into a plain item kind or a section item, and ParseSection reads what stands between
 * the brackets. The first bad item stops the parse with an error.
 */
#include "imap/imap_fetch_request.h"

namespace {
bool ReadNumber(QByteArrayView text, qint64* value)
{
    // Only unsigned decimal digits, one to ten of them, so the value is at most 9999999999 and
    // always fits a qint64; "0123" reads as 123.
    if (text.isEmpty() || text.size() > 10)
        return false;
    *value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + (c - '0');
    }
    return true;
}

// "1.2.HEADER.FIELDS (A B)" and the like: what stands between the brackets.
bool ParseSection(QByteArrayView section, SFetchItem* item)
{
    using EText = SFetchItem::EText;
    // Upper case makes the keywords match in any case, and it is why the field names come out
    // upper case.
    QByteArray rest = section.toByteArray().toUpper();
    // Part numbers first.
    while (!rest.isEmpty() && rest[0] >= '0' && rest[0] <= '9') {
        const qsizetype dot = rest.indexOf('.');
        const QByteArray number = dot < 0 ? rest : rest.left(dot);
        qint64 value = 0;
        if (!ReadNumber(number, &value) || value < 1 || value > 100000)
            return false;
        item->part.append(int(value));
        rest = dot < 0 ? QByteArray() : rest.mid(dot + 1);
        if (dot >= 0 && rest.isEmpty())
            return false;
    }
    // BODY[] and BODY[1.2] name the whole message or the whole part.
    if (rest.isEmpty()) {
        item->text = EText::Whole;
        return true;
    }
    if (rest == "HEADER" || rest == "TEXT" || rest == "MIME") {
        item->text = rest == "HEADER" ? EText::Header : rest == "TEXT" ? EText::Text : EText::Mime;
        // MIME names the header of a part, never of the message itself.
        return item->text != EText::Mime || !item->part.isEmpty();
    }
    const bool exclude = rest.startsWith("HEADER.FIELDS.NOT ");
    if (!exclude && !rest.startsWith("HEADER.FIELDS "))
        return false;
    item->text = exclude ? EText::HeaderFieldsNot : EText::HeaderFields;
    QList<SImapToken> tokens;
    QByteArray error;
    // 18 and 14 are the lengths of "HEADER.FIELDS.NOT " and "HEADER.FIELDS ".
    const QByteArray list = rest.mid(exclude ? 18 : 14);
    // What follows must be exactly one non-empty list of non-empty strings. "HEADER.FIELDS (From
    // Subject)" gives the fields FROM and SUBJECT.
    if (!ParseImapTokens(list, &tokens, &error) || tokens.size() != 1 || !tokens[0].IsList()
        || tokens[0].items.isEmpty())
        return false;
    for (const SImapToken& field : tokens[0].items) {
        if (!field.IsAString() || field.text.isEmpty())
            return false;
        item->fields.append(field.text.toUpper());
    }
    return true;
}

bool ParseItem(const QByteArray& atom, QList<SFetchItem>* parsed)
{
    using EKind = SFetchItem::EKind;
    using EText = SFetchItem::EText;
    const QByteArray upper = atom.toUpper();
    SFetchItem item;
    item.name = upper;
    static const struct {
        const char* name;
        EKind kind;
    } kPlain[] = {{"UID", EKind::Uid}, {"FLAGS", EKind::Flags}, {"INTERNALDATE", EKind::InternalDate},
                  {"RFC822.SIZE", EKind::Size}, {"ENVELOPE", EKind::Envelope},
                  {"BODYSTRUCTURE", EKind::BodyStructure}, {"BODY", EKind::Body}};
    // A bare "BODY" is the plain item (the structure); only "BODY[" or "BODY.PEEK[" make a
    // section.
    for (const auto& plain : kPlain) {
        if (upper == plain.name) {
            item.kind = plain.kind;
            parsed->append(item);
            return true;
        }
    }
    item.kind = EKind::Section;
    if (upper == "RFC822" || upper == "RFC822.HEADER" || upper == "RFC822.TEXT") {
        // Of the RFC822 forms, only RFC822.HEADER does not set \Seen.
        item.peek = upper == "RFC822.HEADER";
        item.text = upper == "RFC822" ? EText::Whole : upper == "RFC822.HEADER" ? EText::Header : EText::Text;
        parsed->append(item);
        return true;
    }
    const bool peek = upper.startsWith("BODY.PEEK[");
    if (!peek && !upper.startsWith("BODY["))
        return false;
    const qsizetype open = upper.indexOf('[');
    const qsizetype close = upper.indexOf(']', open);
    // The section is sliced from the original atom, and ParseSection upper-cases it itself.
    if (close < 0 || !ParseSection(QByteArrayView(atom).sliced(open + 1, close - open - 1), &item))
        return false;
    item.peek = peek;
    // The response names the section as the client asked for it, without ".PEEK" (RFC 3501
    // section 7.4.2), and a window by its start only.
    item.name = "BODY" + upper.mid(open, close - open + 1);
    const QByteArray partial = upper.mid(close + 1);
    if (!partial.isEmpty()) {
        const qsizetype dot = partial.indexOf('.');
        // The window must be "<start.length>" with a length above zero. "BODY.PEEK[TEXT]<0.2048>"
        // gives start 0, length 2048 and the name "BODY[TEXT]<0>".
        if (!partial.startsWith('<') || !partial.endsWith('>') || dot < 0
            || !ReadNumber(QByteArrayView(partial).sliced(1, dot - 1), &item.partialStart)
            || !ReadNumber(QByteArrayView(partial).sliced(dot + 1, partial.size() - dot - 2), &item.partialLength)
            || item.partialLength == 0)
            return false;
        item.name += '<' + QByteArray::number(item.partialStart) + '>';
    }
    parsed->append(item);
    return true;
}
} // namespace

bool ParseFetchItems(const SImapToken& items, QList<SFetchItem>* parsed, QByteArray* error)
{
    // On failure, parsed may still hold the items read before the bad one.
    parsed->clear();
    QList<QByteArray> atoms;
    if (items.IsList()) {
        for (const SImapToken& item : items.items) {
            if (!item.IsAtom()) {
                *error = "Invalid fetch item";
                return false;
            }
            atoms.append(item.text);
        }
    } else if (items.IsAtom()) {
        const QByteArray upper = items.text.toUpper();
        // The macros stand alone, never in a list (RFC 3501 section 6.4.5).
        if (upper == "ALL" || upper == "FAST" || upper == "FULL") {
            // FAST is these three items, ALL adds ENVELOPE, and FULL adds ENVELOPE and BODY.
            atoms = {"FLAGS", "INTERNALDATE", "RFC822.SIZE"};
            if (upper != "FAST")
                atoms.append("ENVELOPE");
            if (upper == "FULL")
                atoms.append("BODY");
        } else {
            atoms.append(items.text);
        }
    }
    // This covers an empty list as well as a token that is neither a list nor an atom.
    if (atoms.isEmpty()) {
        *error = "Missing fetch items";
        return false;
    }
    for (const QByteArray& atom : std::as_const(atoms)) {
        if (!ParseItem(atom, parsed)) {
            *error = "Invalid fetch item " + atom.left(40);
            return false;
        }
    }
    return true;
}
