// The Forward Rules configuration page: rules that rewrite a recipient ("From") into another
// address ("To") as the mail arrives. Main thread only.
#pragma once

#include "console/pages/config_page.h"

class CEntryList;

class CForwardRulesPage : public CConfigPage
{
    Q_OBJECT
public:
    explicit CForwardRulesPage(CSettingsService& settings, QWidget* parent = nullptr);

    void Load() override;
    CEntryList* Rules() const { return m_rules; }

private:
    CEntryList* m_rules = nullptr;
};
