/*
 * Builds DKIM-Signature fields and the header hash input that the verifier shares. CDkimSigner
 * feeds body lines to m_body as they pass. Finish then handles each key in turn: it lays out the
 * tags, folds them to 76 columns ending in an empty b=, signs DkimHeaderHashInput of that text,
 * and appends the base64 signature on folded lines of its own. WithEmptySignatureValue gives a
 * verifier the same empty-b= form from a received field.
 */
#include "mailauth/dkim_signer.h"

namespace {

// The fields covered besides From, when present (From comes first and twice).
const char* const kCoveredFields[] = {
    "To", "Cc", "Subject", "Date", "Message-ID", "Reply-To", "In-Reply-To", "References",
    "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
};
// Columns per header line; the tab that starts a folded line counts as one column.
constexpr int kLineWidth = 76;

// Joins `words` with single spaces, starting a new folded line (CR LF TAB) before a word that
// would carry a line past the width. `used` is what the first line already holds.
QByteArray Fold(const QList<QByteArray>& words, int used)
{
    QByteArray out;
    int column = used;
    for (const QByteArray& word : words) {
        // A space or fold goes before every word except the first, and before the first too when
        // the first line already holds text (used > 0).
        if (!out.isEmpty() || used > 0) {
            // Example: at column 70 a 6-character word gives 70 + 1 + 6 = 77 > 76, so it moves to
            // a new line, where the tab puts it at column 1.
            if (column + 1 + word.size() > kLineWidth) {
                out.append("\r\n\t");
                column = 1;
            } else {
                out.append(' ');
                ++column;
            }
        }
        out.append(word);
        column += int(word.size());
    }
    return out;
}

}  // namespace

QByteArray DkimHeaderHashInput(const QList<SHeaderField>& fields, const QList<QByteArray>& names,
                               QByteArrayView signatureField, EDkimCanon canon)
{
    QByteArray input;
    // Null entries from SelectSignedFields add nothing to the input.
    for (const SHeaderField* field : SelectSignedFields(fields, names)) {
        if (field)
            input.append(CanonicalHeader(field->text, canon));
    }
    QByteArray own = CanonicalHeader(signatureField, canon);
    // The signature field enters the hash without its final CR LF, unlike the other fields.
    own.chop(2);
    input.append(own);
    return input;
}

QByteArray WithEmptySignatureValue(QByteArrayView signatureField)
{
    const qsizetype colon = signatureField.indexOf(':');
    qsizetype start = colon + 1;
    while (start < signatureField.size()) {
        qsizetype end = signatureField.indexOf(';', start);
        if (end < 0)
            end = signatureField.size();
        // Only a tag whose name is exactly "b" once white space is gone matches, so bh= is kept:
        // "...; b=abc; bh=x" becomes "...; b=; bh=x".
        const qsizetype equals = signatureField.sliced(start, end - start).indexOf('=');
        if (equals >= 0
            && WithoutWhiteSpace(signatureField.sliced(start, equals)) == QByteArrayView("b")) {
            return signatureField.first(start + equals + 1).toByteArray()
                   + signatureField.sliced(end).toByteArray();
        }
        start = end + 1;
    }
    return signatureField.toByteArray();
}

CDkimSigner::CDkimSigner(QList<SDkimSigningKey> keys, qint64 time)
    : m_keys(std::move(keys)), m_time(time)
{
}

QList<QByteArray> CDkimSigner::SignedFieldNames(const QList<SHeaderField>& fields)
{
    // Names follow the order of kCoveredFields, once per matching field (two To fields give To
    // twice), spelled as in the table whatever the field's case.
    QList<QByteArray> names{"From", "From"};
    for (const char* covered : kCoveredFields) {
        for (const SHeaderField& field : fields) {
            if (field.name.compare(covered, Qt::CaseInsensitive) == 0)
                names.append(covered);
        }
    }
    return names;
}

QByteArray CDkimSigner::Finish(const QList<SHeaderField>& fields)
{
    // The body hash is finished once, so every key's signature carries the same bh=.
    const QByteArray bodyHash = m_body.Finish().toBase64();
    const QList<QByteArray> names = SignedFieldNames(fields);
    QByteArray out;
    for (const SDkimSigningKey& signing : m_keys) {
        QList<QByteArray> words{"v=1;", "a=" + DkimAlgorithmName(signing.key.Algorithm()) + ';',
                                "c=relaxed/relaxed;", "d=" + signing.domain + ';',
                                "s=" + signing.selector + ';', "t=" + QByteArray::number(m_time) + ';'};
        QByteArray list = "h=";
        for (qsizetype i = 0; i < names.size(); ++i) {
            list += names[i] + (i + 1 < names.size() ? ":" : ";");
            // Long lists are folded after a colon, where RFC 6376 3.5 allows white space.
            if (list.size() > 40 || i + 1 == names.size()) {
                words.append(list);
                list.clear();
            }
        }
        words.append("bh=" + bodyHash + ';');
        words.append("b=");
        const QByteArray head = "DKIM-Signature:";
        QByteArray field = head + Fold(words, int(head.size()));
        // The text signed is the field as it stands, ending in an empty b=, the same form a
        // verifier rebuilds with WithEmptySignatureValue.
        const QByteArray signature = signing.key.Sign(
            DkimHeaderHashInput(fields, names, field, EDkimCanon::Relaxed));
        if (signature.isEmpty())
            continue;
        // The value goes on in folded lines of its own; white space inside b= is not part of it.
        const QByteArray value = signature.toBase64();
        const int lastLine = int(field.size() - field.lastIndexOf('\n'));
        for (qsizetype at = 0; at < value.size();) {
            // The first piece fills what is left of the current line but takes at least 8
            // characters; each later line takes 75 after its tab.
            const qsizetype room = at == 0 ? qMax(8, kLineWidth - lastLine) : kLineWidth - 1;
            if (at > 0)
                field.append("\r\n\t");
            field.append(value.mid(at, room));
            at += room;
        }
        out.append(field);
        out.append("\r\n");
    }
    return out;
}
