// The setup wizard: a first-time administrator sets the two ports, the mail folder, a local
// domain, relaying with its DNS server and encrypted connections on seven pages (and the admin
// account's password on an eighth while it has none), started from the Server menu or the Home view. The pages start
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
    enum EPage { kWelcome, kPorts, kMailFolder, kDomain, kRelay, kTls, kPassword, kFinish };

    // What the wizard shows and gives back.
    struct SValues
    {
        QString pop3Port;
        QString smtpPort;
        QString mailFolder;
        QString domain;
        bool relay = false;
        QString dnsServer;
        bool tlsPorts = true;     // off: both TLS ports are stored as 0
        QString smtpsPort;
        QString pop3sPort;
        bool authRequiresTls = false;
        QString adminPassword;   // only with the password page; empty: none set
    };

    // The TLS ports offered while none is set.
    static constexpr char kProposedSmtpsPort[] = "465";
    static constexpr char kProposedPop3sPort[] = "995";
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
// through the Domains page, stores the settings in the order "MailFolder", "Port", "SmtpPort",
// "RelayMessages", "DNSServer", "SmtpsPort", "Pop3sPort", "AuthRequiresTls" (switching the
// relay as the Relay page does), sets
// the admin password when one was given, and offers to restart the server for new ports.
// A refusal is shown and stops what follows it.
void RunSetupWizard(QWidget* parent, CServerEngine& engine, CDomainsPage& domains);
