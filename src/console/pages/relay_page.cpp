/*
 * Builds the Relay page: a General group with the relay switch and the relay's settings, and a
 * list of predefined mail servers with its own editor. The relay switch enables or disables the
 * controls that depend on it each time its stored value is shown, through Loaded and ShowEnabling.
 * "Test DNS..." asks for an address and hands its domain to a DNS probe owned by the page. The
 * probe's Finished signal re-enables the button and reports in a message box. "Queue..." opens the
 * queue dialog of the engine given to the constructor.
 */
#include "console/pages/relay_page.h"

#include "accounts/mail_address.h"
#include "console/dialogs/predefined_server_dlg.h"
#include "console/dialogs/entry_dialogs.h"
#include "console/entry_list.h"
#include "console/prompt.h"
#include "console/dialogs/queue_dlg.h"
#include "base/setting_keys.h"
#include "engine/dns_probe.h"
#include "settings/settings_service.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CRelayPage::CRelayPage(CSettingsService& settings, CServerEngine* engine, QWidget* parent)
    : CConfigPage(settings, parent), m_engine(engine)
{
    setObjectName(QStringLiteral("relayPage"));

    auto* general = new QGroupBox(QStringLiteral("General"), this);
    auto* grid = new QGridLayout(general);
    m_relay = new QCheckBox(QStringLiteral("Re&lay messages"), general);
    m_relay->setObjectName(QStringLiteral("relayMessages"));
    auto* hostName = new QLineEdit(general);
    hostName->setObjectName(QStringLiteral("hostName"));
    m_dnsServer = new QLineEdit(general);
    m_dnsServer->setObjectName(QStringLiteral("dnsServer"));
    m_testDns = new QPushButton(QStringLiteral("&Test DNS..."), general);
    m_testDns->setObjectName(QStringLiteral("testDns"));
    m_testDns->setAutoDefault(false);
    auto* maxRecipients = new QLineEdit(general);
    maxRecipients->setObjectName(QStringLiteral("maxRecipients"));
    auto* timeout = new QLineEdit(general);
    timeout->setObjectName(QStringLiteral("relayTimeout"));
    for (QLineEdit* edit : {maxRecipients, timeout})
        edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    QLabel* hostLabel = Label(QStringLiteral("Server &Hostname:"), hostName);
    QLabel* dnsLabel = Label(QStringLiteral("DNS &Server:"), m_dnsServer);
    QLabel* maxLabel = Label(QStringLiteral("&Max. recipients:"), maxRecipients);
    auto* unlimited = new QLabel(QStringLiteral("(0 = unlimited)"), general);
    QLabel* timeoutLabel = Label(QStringLiteral("Time&out (secs):"), timeout);
    grid->addWidget(m_relay, 0, 0, 1, 3);
    grid->addWidget(hostLabel, 1, 0);
    grid->addWidget(hostName, 1, 1, 1, 2);
    grid->addWidget(dnsLabel, 2, 0);
    grid->addWidget(m_dnsServer, 2, 1);
    grid->addWidget(m_testDns, 2, 2);
    grid->addWidget(maxLabel, 3, 0);
    auto* maxRow = new QHBoxLayout();
    maxRow->addWidget(maxRecipients);
    maxRow->addWidget(unlimited);
    maxRow->addStretch(1);
    grid->addLayout(maxRow, 3, 1, 1, 2);
    grid->addWidget(timeoutLabel, 4, 0);
    grid->addWidget(timeout, 4, 1, Qt::AlignLeft);
    // Open also while relaying is off: the queue keeps what waits for the relay's next start.
    m_queue = new QPushButton(QStringLiteral("&Queue..."), general);
    m_queue->setObjectName(QStringLiteral("relayQueue"));
    m_queue->setAutoDefault(false);
    // The button is enabled only when an engine was given. ShowQueue checks the engine again.
    m_queue->setEnabled(m_engine != nullptr);
    grid->addWidget(m_queue, 4, 2);
    grid->setColumnStretch(1, 1);
    // These are the controls ShowEnabling switches with the relay flag. The switch itself, Queue
    // and the predefined list are not in it, so they stay usable with relaying off.
    m_relayControls = {hostLabel, hostName, dnsLabel, m_dnsServer, m_testDns, maxLabel,
                       maxRecipients, unlimited, timeoutLabel, timeout};

    auto* records = new QGroupBox(QStringLiteral("Pre-defined DNS Records"), this);
    auto* column = new QVBoxLayout(records);
    auto* explanation = new QLabel(QStringLiteral("Here you can setup domains for which you want no DNS MX "
                                                  "lookups to be performed on. The specified Mail server "
                                                  "will be used instead."),
                                   records);
    explanation->setWordWrap(true);
    m_mailServers = new CEntryList(*this, EList::PredefinedServers,
                                   {QStringLiteral("Domain"), QStringLiteral("Relay to"), QStringLiteral("User")},
                                   QStringLiteral("Pre-defined DNS records"));
    m_mailServers->setParent(records);
    m_mailServers->setObjectName(QStringLiteral("mailServers"));
    m_mailServers->SetEditor([](QWidget* parent) { return std::make_unique<CPredefinedServerDlg>(parent); },
                             QStringLiteral("Add DNS Record"), QStringLiteral("Edit DNS Record"));
    column->addWidget(explanation);
    column->addWidget(m_mailServers, 1);

    AddSection(general);
    AddSection(records, 1);

    // With the switch bound, the base page calls Loaded with this setting's name each time it
    // shows the value. That is what keeps the dependent controls in step.
    BindFlag(m_relay, Keys::kRelayMessages);
    BindEdit(hostName, Keys::kHostName);
    BindEdit(m_dnsServer, Keys::kDnsServer);
    BindEdit(maxRecipients, Keys::kMaxRecipients);
    BindEdit(timeout, Keys::kRelayTimeout);
    connect(m_testDns, &QPushButton::clicked, this, &CRelayPage::TestDns);
    connect(m_queue, &QPushButton::clicked, this, &CRelayPage::ShowQueue);

    // The probe must exist before Load. Load shows the relay flag, Loaded calls ShowEnabling, and
    // with relaying on that asks IsTesting, which reads m_dnsProbe.
    m_dnsProbe = new CDnsProbe(this);
    connect(m_dnsProbe, &CDnsProbe::Finished, this, &CRelayPage::TestFinished);
    Load();
}

CRelayPage::~CRelayPage() = default;

void CRelayPage::Load()
{
    CConfigPage::Load();
    m_mailServers->Load();
}

void CRelayPage::Loaded(const QString& name)
{
    // The setting name is compared ignoring case. Only the relay flag changes what is enabled.
    if (name.compare(Keys::kRelayMessages, Qt::CaseInsensitive) == 0)
        ShowEnabling();
}

void CRelayPage::ShowEnabling()
{
    for (QWidget* control : m_relayControls)
        control->setEnabled(m_relay->isChecked() && (control != m_testDns || !IsTesting()));
}

bool CRelayPage::IsTesting() const
{
    return m_dnsProbe->IsRunning();
}

void CRelayPage::SetDnsRetry(int waitMs, int sends)
{
    m_dnsProbe->SetRetry(waitMs, sends);
}

void CRelayPage::TestDns()
{
    // A second request while a lookup runs does nothing, so only one probe query is in flight at a
    // time.
    if (IsTesting())
        return;
    CGetMxRecordDlg question(window());
    if (CPrompt::Exec(question) != QDialog::Accepted)
        return;
    // value(0) gives an empty string when the dialog returns no columns, rather than reading out
    // of range.
    const QString domain = GetAddressDomain(question.Columns().value(0)).toLower();
    // The field's current text is used, even if its editing has not finished and the text is not
    // stored yet.
    const QString server = m_dnsServer->text();
    // When Start refuses, the button and the answer line are left unchanged.
    if (!m_dnsProbe->Start(server, domain))
        return;
    // The button stays off until TestFinished calls ShowEnabling, which turns it on again only
    // while relaying is on.
    m_testDns->setEnabled(false);
    // An empty server field stands for the system's DNS server, and the progress line says so.
    AnswerLine()->setText(QStringLiteral("Asking %1 for the mail exchangers of %2...")
                              .arg(server.isEmpty() ? QStringLiteral("the system's DNS server") : server,
                                   domain));
}

void CRelayPage::TestFinished(bool found, const QString& text)
{
    // The progress text is cleared before the message box. Found picks an information box,
    // otherwise a warning; either way the text comes from the probe.
    ShowEnabling();
    AnswerLine()->clear();
    CPrompt::Message(this, found ? QMessageBox::Information : QMessageBox::Warning,
                     QStringLiteral("Test DNS"), text);
}

void CRelayPage::ShowQueue()
{
    // This guards a page built without an engine, whose Queue button is disabled.
    if (!m_engine)
        return;
    // The dialog is modal and lives on the stack, with the top-level window as its parent.
    CQueueDlg dialog(*m_engine, window());
    CPrompt::Exec(dialog);
}
