// The DKIM keys (dkim) and the DNS records of a mail domain (dns).
#include "ctl_arguments.h"
#include "ctl_commands.h"
#include "ctl_output.h"

#include "mailauth/dkim_key_store.h"
#include "mailauth/mail_dns_records.h"
#include "relay/dns_resolver.h"
#include "settings/mail_dns_setup.h"
#include "settings/settings_service.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

const QString kDkim = QStringLiteral("dkim");
const QString kDns = QStringLiteral("dns");

// The text DkimKeyType gives for the algorithm, used both in the list table and in the "Made the
// ... key" line.
QString AlgorithmWord(EDkimAlgorithm algorithm)
{
    return QString::fromLatin1(DkimKeyType(algorithm));
}

void PrintMadeKey(const SDkimKeyInfo& key)
{
    PrintLine(QStringLiteral("Made the %1 key of %2 under the selector %3 (%4).")
                  .arg(AlgorithmWord(key.algorithm), key.domain, key.selector, key.path));
    // Written in zone-file form with a trailing dot, as in "SELECTOR._domainkey.example.org. IN
    // TXT "..."".
    PrintLine(QStringLiteral("Publish: %1._domainkey.%2. IN TXT \"%3\"")
                  .arg(key.selector, key.domain, QString::fromLatin1(key.dnsText)));
}

// An empty domain, from a plain "dkim list", is passed to List unchanged. A key whose DNS text is
// empty shows its error in that column instead.
int DkimList(SCtlContext& context, const CDkimKeyStore& store, const QString& domain)
{
    SCtlTable table{{QStringLiteral("DOMAIN"), QStringLiteral("SELECTOR"), QStringLiteral("ALGORITHM"),
                     QStringLiteral("CREATED"), QStringLiteral("DNS TEXT")},
                    {QStringLiteral("domain"), QStringLiteral("selector"), QStringLiteral("algorithm"),
                     QStringLiteral("created"), QStringLiteral("dns")},
                    {}};
    for (const SDkimKeyInfo& key : store.List(domain)) {
        // The creation time is shown in UTC in ISO form, so the column reads the same on any host.
        table.rows.append({key.domain, key.selector, AlgorithmWord(key.algorithm),
                           key.created.toUTC().toString(Qt::ISODate),
                           key.dnsText.isEmpty() ? QStringLiteral("(unreadable: %1)").arg(key.error)
                                                 : QString::fromLatin1(key.dnsText)});
    }
    PrintTable(table, context.json);
    return kExitOk;
}

}  // namespace

int RunDkim(SCtlContext& context, const QStringList& arguments)
{
    CCtlArguments parsed;
    QString error;
    // dkim has no flags, and only "--algorithm", "--bits" and "--selector" take a value; any other
    // option is a usage error before the settings are read.
    if (!parsed.Parse(arguments, {}, {QStringLiteral("--algorithm"), QStringLiteral("--bits"),
                                      QStringLiteral("--selector")}, &error))
        return UsageError(kDkim, error);
    const QStringList words = parsed.Words();
    const QString action = words.value(0);
    // The key folder and the domain check below both come from the settings read through the
    // service.
    const SMailDnsSetup setup = ReadMailDnsSetup(context.service);
    CDkimKeyStore store(setup.keyFolder);
    // list takes at most one domain: "dkim list a b" falls through and is reported as unexpected
    // words.
    if (action == u"list" && words.size() <= 2)
        return DkimList(context, store, words.value(1));

    // The domain is lowercased, so "Example.ORG" and "example.org" name the same keys; the
    // selector in words[2] is passed as typed.
    const QString domain = words.value(1).toLower();
    // generate and rotate take two words (action and domain), remove takes three (with the
    // selector), and any other action is not well formed.
    const bool wellFormed = (action == u"generate" || action == u"rotate") ? words.size() == 2
                            : action == u"remove"                        ? words.size() == 3
                                                                         : false;
    if (!wellFormed)
        return UsageError(kDkim, words.isEmpty() ? QStringLiteral("what to do is missing")
                                                 : QStringLiteral("unexpected \"%1\"").arg(words.join(u' ')));
    // remove runs before the MaySign check, so a key can still be deleted once its domain is no
    // longer local.
    if (action == u"remove") {
        if (!store.Remove(domain, words[2], &error))
            return Refuse(error + u'.');
        PrintLine(QStringLiteral("Removed the key of %1 under the selector %2; remove its DNS record too.")
                      .arg(domain, words[2]));
        return kExitOk;
    }
    // generate and rotate work only for a local domain or the host name.
    if (!setup.MaySign(domain))
        return Refuse(QStringLiteral("'%1' is neither a local domain nor the host name.").arg(domain));
    // rotate returns before the options are read, so --algorithm, --bits and --selector are
    // ignored for it.
    if (action == u"rotate") {
        QList<SDkimKeyInfo> made;
        if (!store.Rotate(domain, &made, &error))
            return Refuse(error + u'.');
        for (const SDkimKeyInfo& key : made)
            PrintMadeKey(key);
        PrintLine(QStringLiteral("Mail is signed with the new keys from now on; keep the old records "
                                 "published until mail signed with them has arrived, then remove them."));
        return kExitOk;
    }
    EDkimAlgorithm algorithm = EDkimAlgorithm::RsaSha256;
    const QString name = parsed.Value(QStringLiteral("--algorithm"));
    // The algorithm name is compared as typed: a missing one means RSA, and "ED25519" is a usage
    // error.
    if (name == u"ed25519")
        algorithm = EDkimAlgorithm::Ed25519Sha256;
    else if (!name.isEmpty() && name != u"rsa")
        return UsageError(kDkim, QStringLiteral("--algorithm is rsa or ed25519"));
    // Without --bits the key store's default applies; a given number goes to Generate unchanged,
    // even for an Ed25519 key, and whether it fits is Generate's decision.
    int bits = CDkimPrivateKey::kDefaultRsaBits;
    if (parsed.Has(QStringLiteral("--bits"))) {
        bool ok = false;
        bits = parsed.Value(QStringLiteral("--bits")).toInt(&ok);
        if (!ok)
            return UsageError(kDkim, QStringLiteral("--bits takes a number"));
    }
    SDkimKeyInfo made;
    // An absent --selector is passed as an empty string, and Generate then chooses the selector.
    if (!store.Generate(domain, algorithm, bits, parsed.Value(QStringLiteral("--selector")), &made, &error))
        return Refuse(error + u'.');
    PrintMadeKey(made);
    return kExitOk;
}

int RunDns(SCtlContext& context, const QStringList& arguments)
{
    CCtlArguments parsed;
    QString error;
    // dns takes no options at all, so any "--" argument, --json aside if the caller has removed
    // it, is a usage error.
    if (!parsed.Parse(arguments, {}, {}, &error))
        return UsageError(kDns, error);
    const QStringList words = parsed.Words();
    if (words.size() != 2 || (words[0] != u"records" && words[0] != u"check"))
        return UsageError(kDns, words.isEmpty() ? QStringLiteral("what to do is missing")
                                                : QStringLiteral("unexpected \"%1\"").arg(words.join(u' ')));
    const QString domain = words[1].toLower();
    const SMailDnsSetup setup = ReadMailDnsSetup(context.service);
    // Both records and check need a local domain or the host name, so no DNS lookup is made for
    // any other domain.
    if (!setup.MaySign(domain))
        return Refuse(QStringLiteral("'%1' is neither a local domain nor the host name.").arg(domain));
    CDnsResolver resolver(setup.dnsServer);
    // The records are built once, with a resolver on setup.dnsServer, and the same list is then
    // either printed or checked.
    const QList<SMailDnsRecord> records = BuildMailDnsRecords(MailDnsInputs(setup, domain, resolver));
    if (words[0] == u"records") {
        if (context.json) {
            PrintJson(QJsonObject{{QStringLiteral("domain"), domain},
                                  {QStringLiteral("hostName"), setup.hostName.toLower()},
                                  {QStringLiteral("records"), RecordsToJson(records)}});
        } else {
            // The zone text is written as UTF-8 directly rather than through PrintLine, so its own
            // line ends are kept and none is added.
            std::fputs(FormatZoneLines(records, setup.hostName).toUtf8().constData(), stdout);
        }
        return kExitOk;
    }

    bool allPresent = true;
    QJsonArray rows;
    for (const SMailDnsCheck& check : CheckMailDnsRecords(records, setup.hostName, resolver)) {
        // A single record that is not present makes the whole check fail; with no checks at all
        // the result stays true.
        allPresent = allPresent && check.state == SMailDnsCheck::EState::Present;
        const QString state = CheckStateName(check.state);
        if (context.json) {
            rows.append(QJsonObject{{QStringLiteral("record"), check.what}, {QStringLiteral("state"), state},
                                    {QStringLiteral("found"), QJsonArray::fromStringList(check.found)}});
            continue;
        }
        // The state is padded to 10 characters so that the record descriptions line up.
        QString line = state.leftJustified(10) + check.what;
        // Found values are joined with " | ", and only a Different state puts "found " before
        // them.
        if (!check.found.isEmpty())
            line += (check.state == SMailDnsCheck::EState::Different ? QStringLiteral(": found ")
                                                                     : QStringLiteral(": "))
                    + check.found.join(QStringLiteral(" | "));
        PrintLine(line);
    }
    // In JSON the rows are printed together as one array after every check has run.
    if (context.json)
        PrintJson(rows);
    // Exit 1 when any record is missing or different, as the help text says.
    return allPresent ? kExitOk : kExitRefused;
}
