/*
 * Builds the Domains page around one entry list of the local-domains list, edited through the
 * domain dialog, and lets the setup wizard add a domain through AddDomain. Load first shows the
 * page's bound settings and then reloads the list's rows.
 */
#include "console/pages/domains_page.h"

#include "console/dialogs/entry_dialogs.h"
#include "console/entry_list.h"

#include <QLabel>

CDomainsPage::CDomainsPage(CSettingsService& settings, QWidget* parent) : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("domainsPage"));
    m_domains = new CEntryList(*this, EList::LocalDomains, {QStringLiteral("Domain")},
                               QStringLiteral("Local domains"));
    m_domains->setObjectName(QStringLiteral("localDomains"));
    m_domains->SetEditor([](QWidget* parent) { return std::make_unique<CDomainDlg>(parent); },
                         QStringLiteral("Add Domain"), QStringLiteral("Edit Domain"));
    AddSection(m_domains, 1);
    Load();
}

void CDomainsPage::Load()
{
    CConfigPage::Load();
    m_domains->Load();
}

SChangeResult CDomainsPage::AddDomain(const QString& domain)
{
    const QStringList entries = m_domains->Entries();
    // An exact match is tried first. Only when it fails does the loop compare each row ignoring
    // case, so "Example.com" finds a row "example.com" and nothing is added.
    qsizetype row = entries.indexOf(domain, 0);
    for (qsizetype i = 0; row < 0 && i < entries.size(); ++i) {
        if (entries[i].compare(domain, Qt::CaseInsensitive) == 0)
            row = i;
    }
    // A domain already listed counts as done, with an empty text, and the answer line is left as
    // it was.
    SChangeResult result = SChangeResult::Done(QString());
    if (row < 0) {
        result = Settings().AddEntry(EList::LocalDomains, domain);
        if (!result.ok)
            return result;
        AnswerLine()->setText(result.text);
        // This assumes the appended domain is the list's last row once AddEntry has returned.
        row = m_domains->Entries().size() - 1;
    }
    m_domains->SelectRow(int(row));
    return result;
}
