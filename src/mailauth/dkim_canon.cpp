#include "mailauth/dkim_canon.h"

#include <openssl/evp.h>

namespace {

bool IsWsp(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

QByteArray CanonicalHeader(QByteArrayView field, EDkimCanon canon)
{
    if (canon == EDkimCanon::Simple)
        return field.toByteArray() + "\r\n";
    // RFC 6376 3.4.2: the name in lower case, the value unfolded, runs of white space as one
    // space, none at the end of the value nor around the colon.
    const qsizetype colon = field.indexOf(':');
    QByteArray name = (colon < 0 ? field : field.first(colon)).toByteArray().toLower();
    while (!name.isEmpty() && IsWsp(name.back()))
        name.chop(1);
    QByteArray out = name;
    out.append(':');
    bool space = false;
    bool started = false;
    for (qsizetype i = colon < 0 ? field.size() : colon + 1; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\r' || c == '\n')
            continue;
        if (IsWsp(c)) {
            space = true;
            continue;
        }
        if (space && started)
            out.append(' ');
        space = false;
        started = true;
        out.append(c);
    }
    out.append("\r\n");
    return out;
}

CDkimBodyHash::CDkimBodyHash(EDkimCanon canon, qint64 limit)
    : m_canon(canon), m_limit(limit), m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
}

CDkimBodyHash::~CDkimBodyHash()
{
    EVP_MD_CTX_free(m_ctx);
}

void CDkimBodyHash::Emit(QByteArrayView bytes)
{
    qsizetype n = bytes.size();
    if (m_limit >= 0)
        n = qMin<qint64>(n, m_limit - m_hashed);
    if (n <= 0)
        return;
    EVP_DigestUpdate(m_ctx, bytes.data(), size_t(n));
    m_hashed += n;
}

void CDkimBodyHash::AddLine(QByteArrayView line)
{
    QByteArrayView text = line;
    if (m_canon == EDkimCanon::Relaxed) {
        // RFC 6376 3.4.4: runs of white space as one space, none at the end of the line.
        m_line.clear();
        bool space = false;
        for (const char c : line) {
            if (IsWsp(c)) {
                space = true;
                continue;
            }
            if (space)
                m_line.append(' ');
            space = false;
            m_line.append(c);
        }
        text = m_line;
    }
    // Empty lines at the end of the body do not count (3.4.3, 3.4.4): they are held back until
    // a line with text follows them.
    if (text.isEmpty()) {
        ++m_emptyLines;
        return;
    }
    for (; m_emptyLines > 0; --m_emptyLines)
        Emit("\r\n");
    Emit(text);
    Emit("\r\n");
    m_anyLine = true;
}

void CDkimBodyHash::Add(QByteArrayView bytes)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0)
            break;
        QByteArrayView piece = bytes.sliced(start, lf - start);
        if (!m_partial.isEmpty()) {
            m_partial.append(piece);
            if (m_partial.endsWith('\r'))
                m_partial.chop(1);
            AddLine(m_partial);
            m_partial.clear();
        } else {
            if (piece.endsWith('\r'))
                piece.chop(1);
            AddLine(piece);
        }
        start = lf + 1;
    }
    m_partial.append(bytes.sliced(start));
}

QByteArray CDkimBodyHash::Finish()
{
    if (!m_partial.isEmpty()) {
        AddLine(m_partial);
        m_partial.clear();
    }
    // The simple form of an empty body is one CR LF; the relaxed form is empty (RFC 6376
    // erratum 3986).
    if (!m_anyLine && m_canon == EDkimCanon::Simple)
        Emit("\r\n");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &size);
    return QByteArray(reinterpret_cast<const char*>(digest), int(size));
}
