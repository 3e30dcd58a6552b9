/*
 * Splits mail addresses into user and domain parts and tests domains against the local list. Each
 * text overload converts to UTF-8 and calls the byte version.
 */
#include "accounts/mail_address.h"

QByteArray BareAddress(const QByteArray& text)
{
    QByteArray inside = text;
    const qsizetype open = text.indexOf('<');
    if (open >= 0) {
        const qsizetype close = text.indexOf('>', open + 1);
        inside = close < 0 ? text.mid(open + 1) : text.mid(open + 1, close - open - 1);
    }
    // QByteArray::trimmed removes exactly the white space of IsTrimmedSpace.
    return inside.trimmed();
}

QByteArray GetAddressUser(const QByteArray& address)
{
    const QByteArray bare = BareAddress(address);
    const qsizetype at = bare.indexOf('@');
    // The part is trimmed again after the split: "<bob @x.org>" gives "bob".
    return at < 0 ? bare : bare.left(at).trimmed();
}

QString GetAddressUser(const QString& address)
{
    return QString::fromUtf8(GetAddressUser(address.toUtf8()));
}

QByteArray GetAddressDomain(const QByteArray& address)
{
    const QByteArray bare = BareAddress(address);
    const qsizetype at = bare.indexOf('@');
    // Without an "@" the domain is the whole bare address, so "postmaster" is also its own domain.
    return at < 0 ? bare : bare.mid(at + 1).trimmed();
}

QString GetAddressDomain(const QString& address)
{
    return QString::fromUtf8(GetAddressDomain(address.toUtf8()));
}

bool IsLocalDomain(const QByteArray& domain, const QStringList& localDomains)
{
    // A case-insensitive comparison of bytes folds ASCII letters only.
    for (const QString& local : localDomains) {
        if (QByteArrayView(domain).compare(local.toUtf8(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool IsLocalDomain(const QString& domain, const QStringList& localDomains)
{
    return IsLocalDomain(domain.toUtf8(), localDomains);
}
