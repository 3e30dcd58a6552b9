// The Mail Checks configuration page: which networks are trusted, the DNS block lists,
// greylisting, the spam filter's address and what DNS trouble answers, for the checks of mail
// from clients that did not log in. Main thread only.
#pragma once

#include "console/pages/config_page.h"

class QCheckBox;
class QLineEdit;

class CMailChecksPage : public CConfigPage
{
    Q_OBJECT
public:
    explicit CMailChecksPage(CSettingsService& settings, QWidget* parent = nullptr);

    QLineEdit* TrustedNetworks() const { return m_trustedNetworks; }
    QLineEdit* BlockLists() const { return m_blockLists; }
    QCheckBox* Greylisting() const { return m_greylisting; }
    QLineEdit* RspamdUrl() const { return m_rspamdUrl; }
    QCheckBox* DeferOnDnsError() const { return m_deferOnDnsError; }

private:
    QLineEdit* m_trustedNetworks = nullptr;
    QLineEdit* m_blockLists = nullptr;
    QCheckBox* m_greylisting = nullptr;
    QLineEdit* m_rspamdUrl = nullptr;
    QCheckBox* m_deferOnDnsError = nullptr;
};
