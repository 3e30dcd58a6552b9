#include "console/pages/domains_page.h"

#include "console/dialogs/entry_dialogs.h"
#include "console/dialogs/mail_dns_dlg.h"
#include "console/entry_list.h"
#include "console/prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

CDomainsPage::CDomainsPage(CSettingsService& settings, QWidget* parent) : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("domainsPage"));
    m_domains = new CEntryList(*this, EList::LocalDomains, {QStringLiteral("Domain")},
                               QStringLiteral("Local domains"));
    m_domains->setObjectName(QStringLiteral("localDomains"));
    m_domains->SetEditor([](QWidget* parent) { return std::make_unique<CDomainDlg>(parent); },
                         QStringLiteral("Add Domain"), QStringLiteral("Edit Domain"));
    AddSection(m_domains, 1);

    // The keys that sign outgoing mail and the DNS records the domains need.
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_dnsButton = new QPushButton(QStringLiteral("DNS and &signing..."), row);
    m_dnsButton->setObjectName(QStringLiteral("domainsDns"));
    layout->addWidget(m_dnsButton);
    layout->addStretch();
    AddSection(row);
    connect(m_dnsButton, &QPushButton::clicked, this, &CDomainsPage::ShowDnsAndSigning);
    Load();
}

void CDomainsPage::ShowDnsAndSigning()
{
    const QStringList entries = m_domains->Entries();
    const QList<QTreeWidgetItem*> selected = m_domains->List()->selectedItems();
    const int row = selected.isEmpty() ? -1 : m_domains->List()->indexOfTopLevelItem(selected.first());
    CMailDnsDlg dialog(Settings(), row >= 0 && row < entries.size() ? entries[row] : QString(), window());
    CPrompt::Exec(dialog);
}

void CDomainsPage::Load()
{
    CConfigPage::Load();
    m_domains->Load();
}

SChangeResult CDomainsPage::AddDomain(const QString& domain)
{
    const QStringList entries = m_domains->Entries();
    qsizetype row = entries.indexOf(domain, 0);
    for (qsizetype i = 0; row < 0 && i < entries.size(); ++i) {
        if (entries[i].compare(domain, Qt::CaseInsensitive) == 0)
            row = i;
    }
    SChangeResult result = SChangeResult::Done(QString());
    if (row < 0) {
        result = Settings().AddEntry(EList::LocalDomains, domain);
        if (!result.ok)
            return result;
        AnswerLine()->setText(result.text);
        row = m_domains->Entries().size() - 1;
    }
    m_domains->SelectRow(int(row));
    return result;
}
