/*
 * Verifies up to kMaxSignatures DKIM signatures of a message that arrives line by line. AddLine
 * passes header lines to m_header until the header ends, then calls StartSignatures.
 * StartSignatures parses each DKIM-Signature field into an SPending: it either decides a PermError
 * at once or creates a body hasher, which then gets every body line. Finish compares each body
 * hash and only then looks up the key in DNS, in CheckKey. CheckKey rebuilds the header hash input
 * with the signer's helpers and checks the signature.
 */
#include "mailauth/dkim_verifier.h"

#include "mailauth/dkim_signer.h"
#include "mailauth/dns_resolver.h"

#include <QMap>

// The state of one signature from parsing to its result. Once decided is set, Finish skips the
// body and key checks for that signature.
struct CDkimVerifier::SPending
{
    SDkimSignatureResult result;
    bool decided = false;  // the result is final (a malformed field): nothing more to check
    QByteArray field;
    EDkimAlgorithm algorithm = EDkimAlgorithm::RsaSha256;
    EDkimCanon headerCanon = EDkimCanon::Simple;
    QList<QByteArray> names;
    QByteArray bodyHash;
    QByteArray signature;
    // Set only when every header check passed; null for a signature decided in StartSignatures.
    std::unique_ptr<CDkimBodyHash> body;

    void Decide(EDkimResult value, const QString& why)
    {
        result.result = value;
        result.reason = why;
        decided = true;
    }
};

namespace {

bool ParseCanon(const QByteArray& text, EDkimCanon* canon)
{
    if (text == "simple")
        *canon = EDkimCanon::Simple;
    else if (text == "relaxed")
        *canon = EDkimCanon::Relaxed;
    else
        return false;
    return true;
}

// The domain of an i= value: what follows its '@'.
QByteArray IdentityDomain(const QByteArray& identity)
{
    return identity.mid(identity.lastIndexOf('@') + 1).toLower();
}

bool IsSameOrSubdomain(const QByteArray& name, const QByteArray& domain)
{
    // The dot is required: "mail.example.org" is within "example.org", "badexample.org" is not.
    return name == domain || name.endsWith('.' + domain);
}

bool ListHas(const QByteArray& list, const QByteArray& item)
{
    // Entries are compared in lower case with white space removed, so `item` must be given in
    // lower case.
    for (const QByteArray& entry : list.split(':')) {
        if (WithoutWhiteSpace(entry).toLower() == item)
            return true;
    }
    return false;
}

}  // namespace

QByteArray DkimResultName(EDkimResult result)
{
    switch (result) {
    case EDkimResult::Pass: return "pass";
    case EDkimResult::Fail: return "fail";
    case EDkimResult::Neutral: return "neutral";
    case EDkimResult::TempError: return "temperror";
    case EDkimResult::PermError: return "permerror";
    }
    // Reached only for a value outside the enum.
    return "permerror";
}

CDkimVerifier::CDkimVerifier(qint64 now) : m_now(now) {}

CDkimVerifier::~CDkimVerifier() = default;

void CDkimVerifier::AddLine(QByteArrayView line)
{
    // Header lines go to m_header. The line that ends the header starts the signatures, and every
    // later line is body.
    if (!m_header.Ended()) {
        m_header.AddLine(line);
        if (m_header.Ended())
            StartSignatures();
        return;
    }
    // Only signatures still open have a hasher; decided ones ignore the body.
    for (const auto& pending : m_pending) {
        if (pending->body)
            pending->body->AddLine(line);
    }
}

void CDkimVerifier::StartSignatures()
{
    for (const SHeaderField& field : m_header.Fields()) {
        if (field.name.compare("DKIM-Signature", Qt::CaseInsensitive) != 0)
            continue;
        // The cap counts malformed signatures too; fields past the fifth get no result.
        if (int(m_pending.size()) == kMaxSignatures)
            break;
        auto pending = std::make_unique<SPending>();
        SPending& p = *pending;
        // The pending entry is stored before parsing, so a malformed field still gets a result in
        // Finish.
        m_pending.push_back(std::move(pending));
        p.field = field.text;

        QMap<QByteArray, QByteArray> tags;
        QString error;
        if (!ParseDkimTags(QByteArrayView(field.text).sliced(field.text.indexOf(':') + 1), &tags, &error)) {
            p.Decide(EDkimResult::PermError, QStringLiteral("malformed signature: ") + error);
            continue;
        }
        p.result.domain = tags.value("d").toLower();
        p.result.selector = tags.value("s");
        p.result.algorithm = tags.value("a");
        // Without i=, the identity is "@" plus d=, which is within d= by construction.
        p.result.identity = tags.contains("i") ? tags.value("i") : "@" + p.result.domain;

        // RFC 6376 6.1.1: the tags every signature must have, and their values.
        for (const char* required : {"v", "a", "b", "bh", "d", "h", "s"}) {
            // Only the first missing tag, in this order, becomes the reason.
            if (!tags.contains(required) && !p.decided)
                p.Decide(EDkimResult::PermError, QStringLiteral("signature without %1=").arg(QLatin1String(required)));
        }
        if (p.decided)
            continue;
        if (tags.value("v") != "1") {
            p.Decide(EDkimResult::PermError, QStringLiteral("unknown signature version"));
            continue;
        }
        if (p.result.algorithm == "rsa-sha256") {
            p.algorithm = EDkimAlgorithm::RsaSha256;
        } else if (p.result.algorithm == "ed25519-sha256") {
            p.algorithm = EDkimAlgorithm::Ed25519Sha256;
        } else {
            // RFC 8301 3.1: rsa-sha1 is no longer valid.
            p.Decide(EDkimResult::PermError, QStringLiteral("algorithm %1 not accepted")
                                                 .arg(QString::fromLatin1(p.result.algorithm)));
            continue;
        }
        // c= defaults to simple/simple; "c=relaxed" alone gives a relaxed header and a simple
        // body; more than two parts, or an empty one, is a PermError.
        const QList<QByteArray> canon = tags.value("c", "simple/simple").split('/');
        EDkimCanon bodyCanon = EDkimCanon::Simple;
        if (canon.size() > 2 || !ParseCanon(canon[0], &p.headerCanon)
            || (canon.size() == 2 && !ParseCanon(canon[1], &bodyCanon))) {
            p.Decide(EDkimResult::PermError, QStringLiteral("unknown canonicalization"));
            continue;
        }
        if (tags.contains("q") && !ListHas(tags.value("q"), "dns/txt")) {
            p.Decide(EDkimResult::PermError, QStringLiteral("unknown query method"));
            continue;
        }
        // The h= names are kept as written, only stripped of white space, since they must select
        // fields in that order.
        for (const QByteArray& name : tags.value("h").split(':'))
            p.names.append(WithoutWhiteSpace(name));
        if (!ListHas(tags.value("h"), "from")) {
            p.Decide(EDkimResult::PermError, QStringLiteral("From is not signed"));
            continue;
        }
        if (!IsSameOrSubdomain(IdentityDomain(p.result.identity), p.result.domain)) {
            p.Decide(EDkimResult::PermError, QStringLiteral("i= is not within d="));
            continue;
        }
        if (tags.contains("x")) {
            bool ok = false;
            const qint64 expiry = tags.value("x").toLongLong(&ok);
            // An x= that is not a number, or that comes before t=, is malformed.
            if (!ok || (tags.contains("t") && tags.value("t").toLongLong() > expiry)) {
                p.Decide(EDkimResult::PermError, QStringLiteral("malformed x="));
                continue;
            }
            if (expiry < m_now) {
                p.Decide(EDkimResult::PermError, QStringLiteral("signature expired"));
                continue;
            }
        }
        // Without l=, -1 is passed to the body hasher.
        qint64 limit = -1;
        if (tags.contains("l")) {
            bool ok = false;
            limit = tags.value("l").toLongLong(&ok);
            if (!ok || limit < 0) {
                p.Decide(EDkimResult::PermError, QStringLiteral("malformed l="));
                continue;
            }
        }
        // Both base64 values may be folded across lines, so white space is removed before
        // decoding.
        p.bodyHash = QByteArray::fromBase64(WithoutWhiteSpace(tags.value("bh")));
        p.signature = QByteArray::fromBase64(WithoutWhiteSpace(tags.value("b")));
        p.body = std::make_unique<CDkimBodyHash>(bodyCanon, limit);
    }
}

void CDkimVerifier::CheckKey(SPending& p, IDnsResolver& resolver) const
{
    // Example: s=s1 and d=example.org give the TXT name s1._domainkey.example.org.
    const QByteArray name = p.result.selector + "._domainkey." + p.result.domain;
    const SDnsAnswer answer = resolver.Query(name, EDnsType::TXT);
    if (answer.status == SDnsAnswer::EStatus::TempError) {
        p.Decide(EDkimResult::TempError, QStringLiteral("key lookup failed: ") + QString::fromUtf8(answer.errorText));
        return;
    }
    if (!answer.Found()) {
        p.Decide(EDkimResult::PermError, QStringLiteral("no key for signature"));
        return;
    }
    // RFC 6376 3.6.2.2: one record is expected; the first one that reads as a key counts.
    QMap<QByteArray, QByteArray> key;
    QString error;
    bool parsed = false;
    // Records that do not parse, or have no p=, are skipped; the first that passes decides.
    for (const QByteArray& text : answer.records) {
        if (ParseDkimTags(text, &key, &error) && key.contains("p")) {
            parsed = true;
            break;
        }
    }
    if (!parsed) {
        p.Decide(EDkimResult::PermError, QStringLiteral("key record malformed"));
        return;
    }
    if (key.contains("v") && key.value("v") != "DKIM1") {
        p.Decide(EDkimResult::PermError, QStringLiteral("key record version unknown"));
        return;
    }
    // A key record without k= is RSA; its type must match the algorithm chosen from a=.
    if (key.value("k", "rsa").toLower() != DkimKeyType(p.algorithm)) {
        p.Decide(EDkimResult::PermError, QStringLiteral("key type does not match a="));
        return;
    }
    if (key.contains("h") && !ListHas(key.value("h"), "sha256")) {
        p.Decide(EDkimResult::PermError, QStringLiteral("key does not allow sha256"));
        return;
    }
    if (key.contains("s") && !ListHas(key.value("s"), "email") && !ListHas(key.value("s"), "*")) {
        p.Decide(EDkimResult::PermError, QStringLiteral("key not for email"));
        return;
    }
    // The t=s flag forbids an i= in a subdomain: the identity's domain must equal d= exactly.
    if (ListHas(key.value("t"), "s") && IdentityDomain(p.result.identity) != p.result.domain) {
        p.Decide(EDkimResult::PermError, QStringLiteral("key does not allow subdomains in i="));
        return;
    }
    const QByteArray publicKey = QByteArray::fromBase64(WithoutWhiteSpace(key.value("p")));
    // An empty p= marks a revoked key.
    if (publicKey.isEmpty()) {
        p.Decide(EDkimResult::PermError, QStringLiteral("key revoked"));
        return;
    }
    // The header input is rebuilt from the received field with its b= value emptied, as it was
    // when signed.
    const QByteArray input = DkimHeaderHashInput(m_header.Fields(), p.names,
                                                 WithEmptySignatureValue(p.field), p.headerCanon);
    if (!DkimVerifySignature(p.algorithm, publicKey, input, p.signature, &error)) {
        // Only a signature that did not verify gives Fail; any other error from the check, such as
        // an unusable key, is a PermError.
        p.Decide(error == u"signature did not verify" ? EDkimResult::Fail : EDkimResult::PermError, error);
        return;
    }
    p.result.result = EDkimResult::Pass;
    p.result.reason.clear();
}

QList<SDkimSignatureResult> CDkimVerifier::Finish(IDnsResolver& resolver)
{
    // Without the empty line, the header is only known to be complete now, so the signatures start
    // here.
    if (!m_header.Ended())
        StartSignatures();  // a message without body: the header ends with the message
    QList<SDkimSignatureResult> results;
    for (const auto& pending : m_pending) {
        SPending& p = *pending;
        if (!p.decided) {
            // The body hash is compared first, so no DNS query is made for a signature whose body
            // already fails.
            if (p.body->Finish() != p.bodyHash)
                p.Decide(EDkimResult::Fail, QStringLiteral("body hash did not verify"));
            else
                CheckKey(p, resolver);
        }
        results.append(p.result);
    }
    return results;
}

QList<SDkimSignatureResult> VerifyDkim(QByteArrayView message, IDnsResolver& resolver, qint64 now)
{
    CDkimVerifier verifier(now);
    qsizetype start = 0;
    while (start < message.size()) {
        // Splits at LF and drops a trailing CR: "A\r\nB" gives "A" and "B". A final LF adds no
        // empty line, because the loop stops at the end.
        qsizetype lf = message.indexOf('\n', start);
        const qsizetype next = lf < 0 ? message.size() : lf + 1;
        if (lf < 0)
            lf = message.size();
        QByteArrayView line = message.sliced(start, lf - start);
        if (line.endsWith('\r'))
            line.chop(1);
        verifier.AddLine(line);
        start = next;
    }
    return verifier.Finish(resolver);
}
