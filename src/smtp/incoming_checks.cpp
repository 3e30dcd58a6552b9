/*
 * Runs the per-recipient and end-of-data checks of one session against a shared setup.
 * CheckRecipient asks the block lists once, keeps any refusal for the rest of the session, then
 * consults the greylist. CheckMessage unstuffs the data, verifies DKIM, hands the facts to the SPF
 * and DMARC check and builds the Authentication-Results field; unless DMARC refused or deferred,
 * AskSpamFilter then runs. The DNS resolver is made on first use and shared by both; `log` must
 * not be null.
 */
#include "smtp/incoming_checks.h"

#include "mailauth/block_list.h"
#include "mailauth/check_setup.h"
#include "mailauth/dkim_verifier.h"
#include "mailauth/dns_resolver.h"
#include "mailauth/greylist.h"
#include "mailauth/message_checks.h"
#include "mailauth/public_suffix_list.h"
#include "mailauth/rspamd_client.h"

#include <QRandomGenerator>

namespace {

// The reverse path without its angle brackets.
QByteArray BarePath(QByteArray path)
{
    path = path.trimmed();
    if (path.startsWith('<')) {
        const qsizetype close = path.indexOf('>');
        // With no ">" everything after "<" is kept; otherwise the text between the brackets.
        path = path.mid(1, close < 0 ? -1 : close - 1);
    }
    // A source route ("@a,@b:user@host") ends at its colon.
    const qsizetype colon = path.indexOf(':');
    // Example: "<@a,@b:user@host>" becomes "user@host"; a colon in a path not starting with "@" is
    // kept.
    if (path.startsWith('@') && colon > 0)
        path = path.mid(colon + 1);
    return path;
}

// A reply text must stay on one line, in printable ASCII.
QByteArray OneLine(const QByteArray& text)
{
    QByteArray out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes and bytes above 0x7e become blanks so a block-list reason cannot break the
        // reply line; the text is then cut at 300 bytes.
        out += (u < 0x20 || u > 0x7e) ? ' ' : c;
    }
    return out.left(300);
}

// The message as the data phase carried it, without its dot-stuffing and its final "." line.
QByteArray Unstuffed(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        const QByteArrayView line(text.constData() + start, end - start);
        // A bare "." without a line end counts as the final line too.
        if (line == ".\r\n" || line == ".")
            break;
        // Dot-stuffing doubled a leading dot; dropping one turns "..x" back into ".x".
        out += line.startsWith('.') ? line.sliced(1) : line;
        start = end;
    }
    return out;
}

// How long the spam filter may take before the message goes on unchecked.
constexpr int kSpamFilterTimeoutMs = 15000;

}  // namespace

CIncomingChecks::CIncomingChecks(std::shared_ptr<const SCheckSetup> setup)
    : m_setup(std::move(setup))
{
}

// Defined here, where IDnsResolver is a complete type, so the unique_ptr can delete it.
CIncomingChecks::~CIncomingChecks() = default;

bool CIncomingChecks::Applies(const QHostAddress& client, bool authenticated) const
{
    return m_setup && m_setup->Applies(client, authenticated);
}

QByteArray CIncomingChecks::HostName() const
{
    return m_setup ? m_setup->hostName : QByteArray();
}

IDnsResolver* CIncomingChecks::Resolver()
{
    // When makeResolver gives no resolver, the next call tries again, and the checks that need one
    // are skipped meanwhile.
    if (!m_resolver && m_setup && m_setup->makeResolver)
        m_resolver = m_setup->makeResolver();
    return m_resolver.get();
}

QByteArray CIncomingChecks::CheckRecipient(const QHostAddress& client, const QByteArray& sender,
                                           const QByteArray& recipient, qint64 nowSeconds,
                                           QStringList* log)
{
    if (!m_setup)
        return QByteArray();
    if (!m_blockListAsked && !m_setup->blockLists.isEmpty() && Resolver()) {
        // Set before the answer is read, so a session asks the lists at most once whatever the
        // outcome.
        m_blockListAsked = true;
        QList<QByteArray> notes;
        const SBlockListHit hit = CheckBlockLists(client, m_setup->blockLists, *Resolver(),
                                                  *m_setup->blockListCache, nowSeconds, &notes);
        for (const QByteArray& note : notes)
            log->append(QString::fromLatin1(note));
        if (!hit.zone.isEmpty()) {
            // The refusal is stored, so every later recipient of the session gets the same 554
            // without a new lookup.
            m_blockListRefusal = "554 5.7.1 Service unavailable; client [" + client.toString().toLatin1()
                                 + "] blocked using " + hit.zone;
            if (!hit.answer.reason.isEmpty())
                m_blockListRefusal += "; " + OneLine(hit.answer.reason);
            log->append(QStringLiteral("Client [%1] is listed by %2 (%3)")
                            .arg(client.toString(), QString::fromLatin1(hit.zone),
                                 QString::fromLatin1(hit.answer.code)));
        }
    }
    if (!m_blockListRefusal.isEmpty()) {
        // Counted per refused recipient, not per lookup.
        ++m_setup->counters->blockList;
        return m_blockListRefusal;
    }
    if (m_setup->greylisting && m_setup->greylist) {
        QString error;
        // Greylisting is keyed on the sender and recipient paths as BarePath gives them.
        const bool allowed = m_setup->greylist->Allow(client, BarePath(sender), BarePath(recipient),
                                                      nowSeconds, &error);
        // A save failure is only logged; the answer of Allow still decides.
        if (!error.isEmpty())
            log->append(QStringLiteral("The greylist cannot be saved: ") + error);
        if (!allowed) {
            ++m_setup->counters->greylist;
            return "451 4.7.1 Greylisted, please try again later";
        }
    }
    return QByteArray();
}

CIncomingChecks::SMessageResult CIncomingChecks::CheckMessage(
    const QHostAddress& client, const QByteArray& helo, const QByteArray& sender,
    const QList<QByteArray>& recipients, const QByteArray& header, const QByteArray& text,
    qint64 nowSeconds, QStringList* log)
{
    SMessageResult result;
    // Without setup, resolver or public suffix list the message is taken with no extra headers.
    if (!m_setup || !Resolver() || !m_setup->suffixes)
        return result;
    SMessageFacts facts;
    facts.client = client;
    facts.helo = helo;
    facts.mailFrom = BarePath(sender);
    facts.header = header;
    facts.hostName = m_setup->hostName;
    facts.nowSeconds = nowSeconds;
    // A random value from 0 to 99 for the message check, drawn anew for each message.
    facts.sample = static_cast<int>(QRandomGenerator::global()->bounded(100));
    const QByteArray message = Unstuffed(text);
    // DKIM is verified over the unstuffed message, without the final "." line.
    for (const SDkimSignatureResult& signature : VerifyDkim(message, *Resolver(), nowSeconds))
        facts.dkim.append(SDmarcDkimInput{signature.domain, signature.selector, DkimResultName(signature.result)});
    const SMessageVerdict verdict =
        ::CheckMessage(facts, *Resolver(), *m_setup->suffixes, m_setup->deferOnDnsError);
    // Built before the action is chosen, so the field is returned even with a refusal.
    result.headers = AuthenticationResultsField(m_setup->hostName, verdict);

    QString dkim;
    for (const SDmarcDkimInput& signature : verdict.dkim)
        dkim += QStringLiteral(" dkim=%1 (%2)").arg(QString::fromLatin1(signature.result),
                                                    QString::fromLatin1(signature.domain));
    const QString summary = QStringLiteral("spf=%1 (%2)%3 dmarc=%4 (%5)")
                                .arg(QString::fromLatin1(SpfResultName(verdict.spf.result)),
                                     QString::fromLatin1(verdict.spf.reason), dkim,
                                     QString::fromLatin1(DmarcResultName(verdict.dmarc.result)),
                                     QString::fromLatin1(verdict.dmarc.reason));
    // Reject and Defer return at once, so the spam filter is asked only after Junk or Accept; a
    // DMARC Junk stays junk whatever the filter says.
    switch (verdict.action) {
    case EMessageAction::Reject:
        ++m_setup->counters->dmarc;
        log->append(QStringLiteral("Message from <%1> rejected by the DMARC policy of %2: %3")
                        .arg(QString::fromLatin1(facts.mailFrom),
                             QString::fromLatin1(verdict.fromDomain), summary));
        result.reply = "550 5.7.1 Message rejected by the sender's DMARC policy";
        return result;
    case EMessageAction::Defer:
        ++m_setup->counters->dnsDeferred;
        log->append(QStringLiteral("Message deferred for DNS trouble: ") + summary);
        result.reply = "451 4.4.3 Temporary DNS error while checking the message, please try again later";
        return result;
    case EMessageAction::Junk:
        result.junk = true;
        log->append(QStringLiteral("Message goes to the Junk folder (DMARC quarantine): ") + summary);
        break;
    case EMessageAction::Accept:
        log->append(QStringLiteral("Checks: ") + summary);
        break;
    }
    if (!m_setup->rspamdUrl.isEmpty())
        AskSpamFilter(client, helo, facts.mailFrom, recipients, result.headers + message, &result, log);
    return result;
}

void CIncomingChecks::AskSpamFilter(const QHostAddress& client, const QByteArray& helo,
                                    const QByteArray& mailFrom, const QList<QByteArray>& recipients,
                                    const QByteArray& message, SMessageResult* result, QStringList* log)
{
    SSpamRequest request;
    request.client = client;
    request.helo = helo;
    request.mailFrom = mailFrom;
    for (const QByteArray& recipient : recipients)
        request.recipients.append(BarePath(recipient));
    request.message = message;
    // Waits up to kSpamFilterTimeoutMs, 15 seconds.
    const SSpamVerdict verdict = AskRspamd(m_setup->rspamdUrl, request, kSpamFilterTimeoutMs);
    const QString score = QStringLiteral("%1 of %2").arg(verdict.score).arg(verdict.required);
    switch (verdict.action) {
    // An unchecked message is logged and keeps the reply it had, so it is taken.
    case SSpamVerdict::EAction::Unchecked:
        log->append(QStringLiteral("The spam filter at %1 could not check the message (%2); it goes "
                                   "through unchecked").arg(m_setup->rspamdUrl, QString::fromLatin1(verdict.error)));
        break;
    case SSpamVerdict::EAction::Pass:
        break;
    case SSpamVerdict::EAction::Reject:
        ++m_setup->counters->spam;
        log->append(QStringLiteral("Message from <%1> rejected by the spam filter (score %2)")
                        .arg(QString::fromLatin1(mailFrom), score));
        // Earlier refusals have already returned, so this sets a reply that was empty.
        result->reply = "550 5.7.1 Message rejected as spam";
        break;
    case SSpamVerdict::EAction::SoftReject:
        ++m_setup->counters->spam;
        log->append(QStringLiteral("Message from <%1> deferred by the spam filter (score %2)")
                        .arg(QString::fromLatin1(mailFrom), score));
        result->reply = "451 4.7.1 Message deferred by the spam filter, please try again later";
        break;
    case SSpamVerdict::EAction::Junk:
        log->append(QStringLiteral("Message from <%1> goes to the Junk folder: the spam filter says "
                                   "\"%2\" (score %3)")
                        .arg(QString::fromLatin1(mailFrom), QString::fromLatin1(verdict.actionText), score));
        result->junk = true;
        // The filter's own headers are added only on Junk; Pass adds nothing.
        result->headers += verdict.headers;
        break;
    }
}
