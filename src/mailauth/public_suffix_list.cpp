#include "mailauth/public_suffix_list.h"

#include <QFile>
#include <QList>
#include <QUrl>

bool CPublicSuffixList::Load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    LoadText(file.readAll());
    if (m_rules.isEmpty()) {
        *error = QStringLiteral("%1 holds no rule").arg(path);
        return false;
    }
    return true;
}

void CPublicSuffixList::LoadText(const QByteArray& text)
{
    m_rules.clear();
    m_exceptions.clear();
    for (QByteArray line : text.split('\n')) {
        // A rule is the first word of a line; "//" starts a comment.
        line = line.trimmed();
        const qsizetype blank = line.indexOf(' ');
        if (blank >= 0)
            line.truncate(blank);
        if (line.isEmpty() || line.startsWith("//"))
            continue;
        const bool exception = line.startsWith('!');
        if (exception)
            line.remove(0, 1);
        // Rules outside ASCII are internationalised names; DNS names arrive as A-labels.
        const bool wildcard = line.startsWith("*.");
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(wildcard ? line.mid(2) : line)).toLower();
        const QByteArray rule = wildcard && !ace.isEmpty() ? "*." + ace : ace;
        if (rule.isEmpty())
            continue;
        (exception ? m_exceptions : m_rules).insert(rule);
    }
}

QByteArray CPublicSuffixList::OrganizationalDomain(const QByteArray& domain) const
{
    QByteArray name = domain.toLower();
    if (name.endsWith('.'))
        name.chop(1);
    const QList<QByteArray> labels = name.split('.');
    const qsizetype count = labels.size();
    // The number of labels of the public suffix: the longest matching rule, an exception
    // rule winning with one label less; the implicit rule "*" makes it at least one.
    qsizetype suffix = 1;
    for (qsizetype take = count; take >= 1; --take) {
        const QByteArray tail = labels.mid(count - take).join('.');
        if (m_exceptions.contains(tail)) {
            suffix = take - 1;
            break;
        }
        const QByteArray wildcard = take > 1 ? "*." + labels.mid(count - take + 1).join('.') : QByteArray();
        if (m_rules.contains(tail) || (!wildcard.isEmpty() && m_rules.contains(wildcard))) {
            suffix = take;
            break;
        }
    }
    if (suffix >= count)
        return name;
    return labels.mid(count - suffix - 1).join('.');
}
