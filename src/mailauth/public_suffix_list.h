// The Public Suffix List (https://publicsuffix.org/), read once at start from the system's copy
// (Debian's publicsuffix package), and the organisational domain DMARC derives from it
// (RFC 7489 3.2). Both the ICANN and the private sections count.
//
// Thread use: loaded once, then read-only; shared by every session thread.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

class CPublicSuffixList
{
public:
    static constexpr char kSystemPath[] = "/usr/share/publicsuffix/public_suffix_list.dat";

    // Reads the list; false with `error` when the file cannot be read or holds no rule.
    bool Load(const QString& path, QString* error);
    // The same from text (tests).
    void LoadText(const QByteArray& text);
    bool IsEmpty() const { return m_rules.isEmpty(); }

    // The organisational domain of `domain` (ASCII, any letter case): the public suffix and
    // one label more, lower-cased. A domain that is itself a public suffix is its own. Without
    // a list every name's last two labels are taken.
    QByteArray OrganizationalDomain(const QByteArray& domain) const;

private:
    QSet<QByteArray> m_rules;       // "com", "*.ck" as written, in ASCII
    QSet<QByteArray> m_exceptions;  // "www.ck" for "!www.ck"
};
