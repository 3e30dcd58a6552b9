/*
 * Builds the Forward Rules page: one two-column entry list (From, To) of the forward-rules list,
 * edited through the forward-rule dialog. Load shows the bound settings, then the list's rows.
 */
#include "console/pages/forward_rules_page.h"

#include "console/dialogs/entry_dialogs.h"
#include "console/entry_list.h"

CForwardRulesPage::CForwardRulesPage(CSettingsService& settings, QWidget* parent)
    : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("forwardRulesPage"));
    m_rules = new CEntryList(*this, EList::ForwardRules, {QStringLiteral("From"), QStringLiteral("To")},
                             QStringLiteral("Forward rules"));
    m_rules->setObjectName(QStringLiteral("forwardRules"));
    m_rules->SetEditor([](QWidget* parent) { return std::make_unique<CForwardRuleDlg>(parent); },
                       QStringLiteral("Add Forward Rule"), QStringLiteral("Edit Forward Rule"));
    AddSection(m_rules, 1);
    // Called here so that the stored rules show from the start.
    Load();
}

void CForwardRulesPage::Load()
{
    CConfigPage::Load();
    m_rules->Load();
}
