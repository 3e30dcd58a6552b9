// The Configuration view: one tab control that fills it, with the configuration pages in the
// order General, Advanced, Domains, Relay, Forward Rules, Security. Each page is made once, with the
// view, and works on the engine's settings interface. Main thread only.
#pragma once

#include <QWidget>

class CAdvancedPage;
class CConfigPage;
class CDomainsPage;
class CForwardRulesPage;
class CGeneralPage;
class CMailChecksPage;
class CRelayPage;
class CSecurityPage;
class CServerEngine;
class CWebPage;
class CSettingsService;
class QTabWidget;

class CConfigView : public QWidget
{
    Q_OBJECT
public:
    // `engine`: the running server the settings belong to (the Relay page shows its queue).
    CConfigView(CSettingsService& settings, CServerEngine* engine, QWidget* parent = nullptr);

    QTabWidget* Tabs() const { return m_tabs; }
    // Stores the edits the user has not finished, without asking (the program is ending).
    void FinishEditing();
    // The pages stop listening to their controls (the window is being destroyed).
    void Detach();
    CGeneralPage* GeneralPage() const { return m_general; }
    CAdvancedPage* AdvancedPage() const { return m_advanced; }
    CDomainsPage* DomainsPage() const { return m_domains; }
    CRelayPage* RelayPage() const { return m_relay; }
    CForwardRulesPage* ForwardRulesPage() const { return m_forwardRules; }
    CSecurityPage* SecurityPage() const { return m_security; }
    CMailChecksPage* MailChecksPage() const { return m_mailChecks; }
    CWebPage* WebPage() const { return m_web; }

signals:
    // A command of a page for the main window ("&View..." and "&Clear" of the log file).
    void CommandRequested(int command);

private:
    void AddPage(CConfigPage* page, const QString& title);

    QTabWidget* m_tabs = nullptr;
    CGeneralPage* m_general = nullptr;
    CAdvancedPage* m_advanced = nullptr;
    CDomainsPage* m_domains = nullptr;
    CRelayPage* m_relay = nullptr;
    CForwardRulesPage* m_forwardRules = nullptr;
    CSecurityPage* m_security = nullptr;
    CMailChecksPage* m_mailChecks = nullptr;
    CWebPage* m_web = nullptr;
};
