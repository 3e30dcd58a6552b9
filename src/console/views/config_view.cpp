/*
 * Builds the Configuration view as a tab widget holding eight settings pages, each built on the
 * same settings interface; only the Relay page is also given the engine. AddPage links each page's
 * CommandRequested to the view's own signal, so a page's commands travel up unchanged. Detach and
 * FinishEditing pass the call on to every tab in tab order.
 */
#include "console/views/config_view.h"

#include "console/pages/advanced_page.h"
#include "console/pages/domains_page.h"
#include "console/pages/forward_rules_page.h"
#include "console/pages/general_page.h"
#include "console/pages/mail_checks_page.h"
#include "console/pages/relay_page.h"
#include "console/pages/security_page.h"
#include "console/pages/web_page.h"

#include <QTabWidget>
#include <QVBoxLayout>

CConfigView::CConfigView(CSettingsService& settings, CServerEngine* engine, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("configView"));
    setAccessibleName(tr("Configuration"));
    auto* layout = new QVBoxLayout(this);
    // Zero margins let the tab widget fill the whole view.
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("configTabs"));
    m_tabs->setAccessibleName(tr("Configuration pages"));
    m_general = new CGeneralPage(settings, m_tabs);
    m_advanced = new CAdvancedPage(settings, m_tabs);
    m_domains = new CDomainsPage(settings, m_tabs);
    m_relay = new CRelayPage(settings, engine, m_tabs);
    m_forwardRules = new CForwardRulesPage(settings, m_tabs);
    m_security = new CSecurityPage(settings, m_tabs);
    m_mailChecks = new CMailChecksPage(settings, m_tabs);
    m_web = new CWebPage(settings, m_tabs);
    // Tabs appear in the order of these calls, and Detach and FinishEditing visit the pages in
    // that same order.
    AddPage(m_general, QStringLiteral("General"));
    AddPage(m_advanced, QStringLiteral("Advanced"));
    AddPage(m_domains, QStringLiteral("Domains"));
    AddPage(m_relay, QStringLiteral("Relay"));
    AddPage(m_forwardRules, QStringLiteral("Forward Rules"));
    AddPage(m_security, QStringLiteral("Security"));
    AddPage(m_mailChecks, QStringLiteral("Mail Checks"));
    AddPage(m_web, QStringLiteral("Web"));
    layout->addWidget(m_tabs);
}

void CConfigView::AddPage(CConfigPage* page, const QString& title)
{
    page->setAccessibleName(title);
    m_tabs->addTab(page, title);
    connect(page, &CConfigPage::CommandRequested, this, &CConfigView::CommandRequested);
}

void CConfigView::Detach()
{
    for (int i = 0; i < m_tabs->count(); ++i)
        static_cast<CConfigPage*>(m_tabs->widget(i))->Detach();
}

void CConfigView::FinishEditing()
{
    for (int i = 0; i < m_tabs->count(); ++i)
        static_cast<CConfigPage*>(m_tabs->widget(i))->FinishEditing();
}
