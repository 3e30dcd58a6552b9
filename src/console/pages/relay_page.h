// The Relay configuration page: the relay switch with the settings of the relay thread (host
// name, DNS server, recipients per message, time-out), "&Test DNS...", "&Queue..." (the relay
// queue's dialog), and the predefined mail servers that replace the DNS lookup for their domains. Main thread only.
#pragma once

#include "console/pages/config_page.h"

class CDnsProbe;
class CServerEngine;
class CEntryList;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CRelayPage : public CConfigPage
{
    Q_OBJECT
public:
    // `engine`: the running server whose queue "&Queue..." shows (none: the button is off).
    CRelayPage(CSettingsService& settings, CServerEngine* engine, QWidget* parent = nullptr);
    ~CRelayPage() override;

    void Load() override;
    // Asks for an address, then looks its domain's mail exchangers up at the DNS server of the
    // page, away from the window's thread; one message shows the outcome.
    void TestDns();
    bool IsTesting() const;
    // The lookup's waits (tests); the relay's own otherwise.
    void SetDnsRetry(int waitMs, int sends);
    // "&Queue...": the messages waiting in the relay queue, to retry or delete.
    void ShowQueue();

    QCheckBox* RelaySwitch() const { return m_relay; }
    QLineEdit* DnsServer() const { return m_dnsServer; }
    QPushButton* TestDnsButton() const { return m_testDns; }
    QPushButton* QueueButton() const { return m_queue; }
    CEntryList* MailServers() const { return m_mailServers; }

protected:
    void Loaded(const QString& name) override;

private:
    // The relay's own settings are enabled while relaying is on; the list stays editable.
    void ShowEnabling();
    void TestFinished(bool found, const QString& text);

    CServerEngine* m_engine = nullptr;
    QCheckBox* m_relay = nullptr;
    QLineEdit* m_dnsServer = nullptr;
    QPushButton* m_testDns = nullptr;
    QPushButton* m_queue = nullptr;
    QList<QWidget*> m_relayControls;
    CEntryList* m_mailServers = nullptr;
    CDnsProbe* m_dnsProbe = nullptr;
};
