// Where the relay finds the mail hosts of a recipient's domain: the predefined mail servers of
// the relay settings, then the "*" record, then the answers of earlier DNS lookups of this
// relay thread, then a new MX lookup at the DNS server.
//
// Thread use: owned and used by the relay thread only.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

// What one MX lookup gave: whether it could be started, the answer records as CDnsLookup
// texts ("10 mx.example.com" for an MX record), its error text, and the RCODE of the answer
// (0: no error, 3: the domain does not exist; -1 when no answer came).
struct SMxAnswer
{
    bool started = false;
    QStringList records;
    QString error;
    int responseCode = 0;
};

class CMailHostTable
{
public:
    using Resolver = std::function<SMxAnswer(const QString& domain)>;

    explicit CMailHostTable(Resolver resolver) : m_resolver(std::move(resolver)) {}

    // Loads "domain|mail server" entries: the text before the first "|", in lower case, is the
    // domain (or "*" for every domain without its own entry); the text up to the next "|" is
    // the mail server, a host name or address with an optional ":port".
    void LoadPredefined(const QStringList& records);

    // Fills `hosts` with the mail hosts of `domain` (lower case), in the order to try them.
    // A DNS answer that gives hosts is kept for the life of the table; a failed one is not, so
    // the next recipient of that domain asks again. False when the domain has no mail host;
    // `failure` then holds the log line that says why.
    bool LookupMailHosts(const QString& domain, QStringList* hosts, QString* failure);

    // The mail hosts in an MX answer: the exchanges of its MX records ordered by preference,
    // lowest first, equal preferences in answer order (RFC 5321, section 5.1). Records of other
    // types (a CNAME on the way) are no hosts. Without any MX record, the domain itself, but only
    // when the server answered without error: a domain that does not exist, a failing server or
    // no answer at all name no host. A single MX record with the root as exchange says the
    // domain takes no mail (RFC 7505): no host.
    static QStringList HostsFromAnswer(const QString& domain, const QStringList& records,
                                       int responseCode);

private:
    Resolver m_resolver;
    QHash<QString, QString> m_predefined;
    QHash<QString, QStringList> m_found;
};

// Splits a mail host text into the host and its port: "host:port" when the text after its only
// colon is a port number, else the whole text with `defaultPort`.
void SplitMailHost(const QString& text, quint16 defaultPort, QString* host, quint16* port);
