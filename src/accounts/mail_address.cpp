#include "accounts/mail_address.h"

namespace {
QString InsideBrackets(const QString& address)
{
    const qsizetype open = address.indexOf(u'<');
    if (open < 0)
        return address;
    QString inside = address.mid(open + 1);
    const qsizetype close = inside.indexOf(u'>');
    return close < 0 ? inside : inside.left(close);
}
} // namespace

QString GetAddressUser(const QString& address)
{
    const QString bare = InsideBrackets(address);
    const qsizetype at = bare.indexOf(u'@');
    return (at < 0 ? bare : bare.left(at)).trimmed();
}

QString GetAddressDomain(const QString& address)
{
    const QString bare = InsideBrackets(address);
    const qsizetype at = bare.indexOf(u'@');
    return (at < 0 ? bare : bare.mid(at + 1)).trimmed();
}
