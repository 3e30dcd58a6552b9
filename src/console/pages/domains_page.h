// The Domains configuration page: the local domains, whose mail is delivered into the
// mailboxes. Main thread only.
#pragma once

#include "console/pages/config_page.h"
#include "settings/settings_service.h"

class CEntryList;

class CDomainsPage : public CConfigPage
{
    Q_OBJECT
public:
    explicit CDomainsPage(CSettingsService& settings, QWidget* parent = nullptr);

    void Load() override;
    // The setup wizard's way in: appends `domain` unless a row holds it (in any letter case),
    // selects its row, and says what became of it (refused with the reason, for a name that
    // is no domain or a full list).
    SChangeResult AddDomain(const QString& domain);

    CEntryList* Domains() const { return m_domains; }

private:
    CEntryList* m_domains = nullptr;
};
