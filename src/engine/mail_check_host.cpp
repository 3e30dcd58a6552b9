/*
 * Builds and caches the check setup handed to each new SMTP session. The constructor makes the
 * suffix list, the block-list cache, the greylist and the counters once, and every setup points at
 * these same objects, so all sessions share them; Initialize loads the suffix list and the
 * greylist. Current rebuilds the setup only when its settings key changes. Initialize and
 * SetResolverFactory both drop the cached setup, so the next Current builds one afresh.
 */
#include "engine/mail_check_host.h"

#include "accounts/mail_folders.h"
#include "base/live_config.h"
#include "mailauth/block_list.h"
#include "mailauth/dns_resolver.h"
#include "mailauth/greylist.h"
#include "mailauth/public_suffix_list.h"
#include "relay/dns_resolver.h"

namespace {

// The checks wait less for a silent name server than the relay does: the client waits for
// the reply to its data meanwhile. Two datagrams of 2 seconds each per question.
constexpr int kCheckDnsWaitMs = 2000;
constexpr int kCheckDnsSends = 2;

}  // namespace

CMailCheckHost::CMailCheckHost()
    : m_suffixes(std::make_shared<CPublicSuffixList>()),
      m_blockListCache(std::make_shared<CBlockListCache>()),
      m_greylist(std::make_shared<CGreylist>()),
      m_counters(std::make_shared<SCheckCounters>())
{
}

CMailCheckHost::~CMailCheckHost() = default;

void CMailCheckHost::Initialize(const QString& mailFolder, qint64 nowSeconds, const Log& log)
{
    QString error;
    if (!m_suffixes->Load(QString::fromLatin1(CPublicSuffixList::kSystemPath), &error))
        log(QStringLiteral("The Public Suffix List cannot be read (%1); DMARC takes the last two "
                           "labels of a domain as its organisational domain").arg(error), true);
    // Cleared so that the greylist's message never carries the suffix list's error text.
    error.clear();
    if (!m_greylist->Load(MailRoot(mailFolder) + QStringLiteral("/greylist.txt"), nowSeconds, &error))
        log(QStringLiteral("The greylist cannot be read: %1").arg(error), true);
    m_current.reset();
}

void CMailCheckHost::SetResolverFactory(ResolverFactory factory)
{
    m_resolverFactory = std::move(factory);
    // The factory is copied into each setup when it is built, so the cached setup must go for the
    // next Current to take the new factory.
    m_current.reset();
}

std::shared_ptr<const SCheckSetup> CMailCheckHost::Current(const CLiveConfig& config)
{
    const QString trusted = config.TrustedNetworks();
    const QString blockLists = config.DnsBlockLists();
    const QString rspamd = config.RspamdUrl();
    const QString hostName = config.HostName();
    const QString dnsServer = config.DnsServer();
    // One string built from every setting the setup depends on: five texts joined by newlines,
    // then the two flags as numbers, for example "…\n10" for greylisting 1 and deferOnDnsError 0.
    // Any change makes a new setup, while sessions already running keep the one they got.
    const QString key = trusted + u'\n' + blockLists + u'\n' + rspamd + u'\n' + hostName + u'\n' + dnsServer + u'\n'
                        + QString::number(config.greylisting) + QString::number(config.deferOnDnsError);
    // With an unchanged key, the new session shares the cached read-only setup. A replaced setup
    // lives on as long as any session still holds it.
    if (m_current && key == m_currentKey)
        return m_current;
    auto setup = std::make_shared<SCheckSetup>();
    QString error;
    // The settings interface refuses a bad list; one edited by hand by mistake trusts nothing
    // rather than everything.
    ParseNetworkList(trusted, &setup->trusted, &error);
    // The zones are comma-separated and blank entries are dropped, so "a.test, ,b.test" gives two
    // zones, each stored as Latin-1 bytes.
    for (const QString& zone : blockLists.split(u',')) {
        if (!zone.trimmed().isEmpty())
            setup->blockLists.append(zone.trimmed().toLatin1());
    }
    setup->greylisting = config.greylisting;
    setup->deferOnDnsError = config.deferOnDnsError;
    setup->rspamdUrl = rspamd;
    setup->hostName = hostName.toLatin1();
    setup->suffixes = m_suffixes;
    setup->blockListCache = m_blockListCache;
    setup->greylist = m_greylist;
    setup->counters = m_counters;
    setup->makeResolver = m_resolverFactory;
    // Without a factory from SetResolverFactory, each session's resolver asks the DNS server
    // captured here, fixed for this setup, and uses the shorter check waits.
    if (!setup->makeResolver) {
        setup->makeResolver = [dnsServer]() -> std::unique_ptr<IDnsResolver> {
            auto resolver = std::make_unique<CDnsResolver>(dnsServer);
            resolver->SetRetry(kCheckDnsWaitMs, kCheckDnsSends);
            return resolver;
        };
    }
    m_current = setup;
    m_currentKey = key;
    return m_current;
}
