// The Advanced configuration page: the connection limit and idle timeout, the two
// authentication rules, the catch-all account and the blocked senders. Main thread only.
#pragma once

#include "console/pages/config_page.h"

class CEntryList;
class QComboBox;
class QLineEdit;

class CAdvancedPage : public CConfigPage
{
    Q_OBJECT
public:
    explicit CAdvancedPage(CSettingsService& settings, QWidget* parent = nullptr);

    void Load() override;
    // Fills the catch-all list with the accounts in stored order and selects the stored
    // catch-all account. A stored name that is no account is listed (and selected) as
    // "NAME (no such account)": delivery still takes that name, so the list must not claim
    // another. Nothing is stored here.
    void FillCatchAll();

    QComboBox* CatchAll() const { return m_catchAll; }
    CEntryList* BlockedSenders() const { return m_blocked; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CatchAllChosen(int index);

    QLineEdit* m_connections = nullptr;
    QLineEdit* m_timeout = nullptr;
    QComboBox* m_catchAll = nullptr;
    CEntryList* m_blocked = nullptr;
};
