// The setup wizard: a first-time administrator sets the two ports, the mail folder, a local
// domain and relaying with its DNS server on six pages (and the admin account's password on a
// seventh while it has none), started from the Server menu or the Home view. The pages start
// from the current settings; Cancel changes nothing; Finish stores everything through the
// settings interface and offers to restart a running server whose ports changed.
// Main thread only.
#pragma once

#include <QWizard>

class CDomainsPage;
class CServerEngine;
class CSettingsService;

class CSetupWizardSheet : public QWizard
{
    Q_OBJECT
public:
    enum EPage { kWelcome, kPorts, kMailFolder, kDomain, kRelay, kPassword, kFinish };

    // What the wizard shows and gives back.
    struct SValues
    {
        QString pop3Port;
        QString smtpPort;
        QString mailFolder;
        QString domain;
        bool relay = false;
        QString dnsServer;
        QString adminPassword;   // only with the password page; empty: none set
    };

    // The domain offered when the server has none yet.
    static constexpr char kPlaceholderDomain[] = "example.com";

    // `askPassword`: the admin account has no password, so the password page is shown.
    CSetupWizardSheet(const CSettingsService& settings, bool askPassword, QWidget* parent = nullptr);

    void Prefill(const SValues& values);
    SValues Values() const;

    // The current values, as the wizard opens with them.
    static SValues CurrentValues(const CSettingsService& settings);
};

// The wizard's command: runs it on the current settings and, on Finish, adds the domain
// through the Domains page, stores the five settings in the order "MailFolder", "Port",
// "SmtpPort", "RelayMessages", "DNSServer" (switching the relay as the Relay page does), sets
// the admin password when one was given, and offers to restart the server for new ports.
// A refusal is shown and stops what follows it.
void RunSetupWizard(QWidget* parent, CServerEngine& engine, CDomainsPage& domains);
