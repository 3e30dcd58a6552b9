// The engine's side of the checks of incoming mail: it reads the Public Suffix List and the
// greylist at start, keeps the objects every SMTP session shares, and hands each new session
// the check setup of the current settings (a new one only when a setting changed).
//
// Thread use: main thread (Initialize, Current, SetResolverFactory); the setups it hands out
// are read by session threads.
#pragma once

#include "mailauth/check_setup.h"

#include <QString>
#include <functional>
#include <memory>

class CLiveConfig;

class CMailCheckHost
{
public:
    using ResolverFactory = std::function<std::unique_ptr<IDnsResolver>()>;
    using Log = std::function<void(const QString& line, bool error)>;

    CMailCheckHost();
    ~CMailCheckHost();

    // Reads the Public Suffix List and the greylist kept in the mail folder. Problems are
    // logged; the checks then do without (DMARC takes the last two labels of a name).
    void Initialize(const QString& mailFolder, qint64 nowSeconds, const Log& log);
    // The resolver each session makes for itself; tests put in a table.
    void SetResolverFactory(ResolverFactory factory);
    // The setup for a session accepted now.
    std::shared_ptr<const SCheckSetup> Current(const CLiveConfig& config);
    const SCheckCounters& Counters() const { return *m_counters; }

private:
    std::shared_ptr<CPublicSuffixList> m_suffixes;
    std::shared_ptr<CBlockListCache> m_blockListCache;
    std::shared_ptr<CGreylist> m_greylist;
    std::shared_ptr<SCheckCounters> m_counters;
    ResolverFactory m_resolverFactory;
    QString m_currentKey;
    std::shared_ptr<const SCheckSetup> m_current;
};
