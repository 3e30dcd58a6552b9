/*
 * Shows and manages the DKIM keys of a chosen domain and the DNS records the domain needs, which
 * are built and, when asked, checked on a worker thread. Key buttons act on the key store in the
 * setup's key folder at once; ShowKeys then relists the keys and StartWork restarts the worker for
 * the domain. The worker gets copies of the setup and the domain, plus shared pointers to a stop
 * signal and an outcome. OnWorkFinished runs on the dialog's thread and copies the outcome into
 * the records text and the check list. At most one worker exists at a time.
 */
#include "console/dialogs/mail_dns_dlg.h"

#include "console/prompt.h"
#include "mailauth/dkim_key_store.h"
#include "relay/dns_resolver.h"
#include "relay/stop_signal.h"
#include "settings/settings_service.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

// What the worker hands back; it never touches the dialog, which may be gone when it ends.
struct CMailDnsDlg::SOutcome
{
    // Zone-file lines of the domain's records, shown in the records box.
    QString zone;
    QList<SMailDnsCheck> checks;
    // Set only by a run that checked, so a run that only builds records leaves the check list as
    // it is.
    bool checked = false;
};

namespace {

QPushButton* Button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Not auto-default, so a focused button does not become the default button that Enter presses.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

CMailDnsDlg::CMailDnsDlg(CSettingsService& settings, const QString& domain, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_setup(ReadMailDnsSetup(settings))
{
    setObjectName(QStringLiteral("mailDnsDialog"));
    setWindowTitle(QStringLiteral("DNS and Signing"));

    m_domain = new QComboBox(this);
    m_domain->setObjectName(QStringLiteral("dnsDomain"));
    m_domain->setAccessibleName(QStringLiteral("Domain"));
    // The host name joins the local domains unless it is empty or already among them in any letter
    // case.
    QStringList domains = m_setup.localDomains;
    if (!domains.contains(m_setup.hostName, Qt::CaseInsensitive) && !m_setup.hostName.isEmpty())
        domains.append(m_setup.hostName);
    m_domain->addItems(domains);
    // indexOf matches letter case exactly; a domain that is not found gives -1, which falls back
    // to the first entry.
    m_domain->setCurrentIndex(qMax(0, int(domains.indexOf(domain))));
    auto* domainLabel = new QLabel(QStringLiteral("&Domain:"), this);
    domainLabel->setBuddy(m_domain);

    m_keys = new QTreeWidget(this);
    m_keys->setObjectName(QStringLiteral("dkimKeys"));
    m_keys->setAccessibleName(QStringLiteral("DKIM keys"));
    m_keys->setHeaderLabels({QStringLiteral("Selector"), QStringLiteral("Algorithm"), QStringLiteral("Created")});
    m_keys->setRootIsDecorated(false);
    m_keys->setMaximumHeight(120);
    m_generateRsa = Button(QStringLiteral("Generate &RSA Key"), "dkimGenerateRsa", this);
    m_generateEd = Button(QStringLiteral("Generate &Ed25519 Key"), "dkimGenerateEd25519", this);
    m_rotate = Button(QStringLiteral("R&otate"), "dkimRotate", this);
    m_remove = Button(QStringLiteral("Re&move"), "dkimRemove", this);

    m_records = new QPlainTextEdit(this);
    m_records->setObjectName(QStringLiteral("dnsRecords"));
    m_records->setAccessibleName(QStringLiteral("DNS records"));
    m_records->setReadOnly(true);
    m_records->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_records->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_copy = Button(QStringLiteral("&Copy"), "dnsCopy", this);
    m_check = Button(QStringLiteral("C&heck DNS"), "dnsCheck", this);

    m_checks = new QTreeWidget(this);
    m_checks->setObjectName(QStringLiteral("dnsChecks"));
    m_checks->setAccessibleName(QStringLiteral("DNS check"));
    m_checks->setHeaderLabels({QStringLiteral("State"), QStringLiteral("Record"), QStringLiteral("Found")});
    m_checks->setRootIsDecorated(false);
    m_checks->hide();  // until the first check
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("dnsStatus"));
    m_status->setWordWrap(true);

    auto* keyButtons = new QVBoxLayout;
    for (QPushButton* button : {m_generateRsa, m_generateEd, m_rotate, m_remove})
        keyButtons->addWidget(button);
    keyButtons->addStretch();
    auto* recordButtons = new QVBoxLayout;
    recordButtons->addWidget(m_copy);
    recordButtons->addWidget(m_check);
    recordButtons->addStretch();
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto* grid = new QGridLayout(this);
    auto* domainRow = new QHBoxLayout;
    domainRow->addWidget(domainLabel);
    domainRow->addWidget(m_domain, 1);
    grid->addLayout(domainRow, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Keys that sign the mail the relay sends:"), this), 1, 0, 1, 2);
    grid->addWidget(m_keys, 2, 0);
    grid->addLayout(keyButtons, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Records to publish in the domain's DNS zone:"), this), 3, 0, 1, 2);
    grid->addWidget(m_records, 4, 0);
    grid->addLayout(recordButtons, 4, 1);
    grid->addWidget(m_checks, 5, 0, 1, 2);
    grid->addWidget(m_status, 6, 0, 1, 2);
    grid->addWidget(close, 7, 0, 1, 2);
    // The records box takes all the spare height while the check list is hidden.
    grid->setRowStretch(4, 2);
    resize(760, 620);

    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A new domain drops the old check results and lists its keys, and listing the keys also
    // restarts the worker.
    connect(m_domain, &QComboBox::currentTextChanged, this, [this] {
        m_checks->clear();
        ShowKeys();
    });
    connect(m_keys, &QTreeWidget::itemSelectionChanged, this, &CMailDnsDlg::ShowEnabling);
    connect(m_generateRsa, &QPushButton::clicked, this, [this] { GenerateKey(false); });
    connect(m_generateEd, &QPushButton::clicked, this, [this] { GenerateKey(true); });
    connect(m_rotate, &QPushButton::clicked, this, &CMailDnsDlg::Rotate);
    connect(m_remove, &QPushButton::clicked, this, &CMailDnsDlg::RemoveSelected);
    connect(m_copy, &QPushButton::clicked, this, &CMailDnsDlg::CopyRecords);
    connect(m_check, &QPushButton::clicked, this, &CMailDnsDlg::CheckDns);
    ShowKeys();
}

CMailDnsDlg::~CMailDnsDlg()
{
    // Asks a running worker to stop and waits until it has ended before deleting its thread
    // object; the worker's outcome stays alive through its own shared pointer.
    if (!m_thread)
        return;
    m_stop->Request();
    m_thread->wait();
    delete m_thread;
}

QString CMailDnsDlg::Domain() const
{
    // Lower-cased: "Example.ORG" gives "example.org".
    return m_domain->currentText().toLower();
}

void CMailDnsDlg::ShowKeys()
{
    m_keys->clear();
    // A fresh store over the key folder on each call; a key with an error shows that error as its
    // selector's tooltip.
    for (const SDkimKeyInfo& key : CDkimKeyStore(m_setup.keyFolder).List(Domain())) {
        auto* item = new QTreeWidgetItem(m_keys, {key.selector, QString::fromLatin1(DkimKeyType(key.algorithm)),
                                                  key.created.toString(QStringLiteral("yyyy-MM-dd HH:mm"))});
        if (!key.error.isEmpty())
            item->setToolTip(0, key.error);
    }
    m_keys->resizeColumnToContents(0);
    // Each relist rebuilds the records without checking them.
    StartWork(false);
}

void CMailDnsDlg::GenerateKey(bool ed25519)
{
    QString error;
    CDkimKeyStore store(m_setup.keyFolder);
    // Uses the store's default RSA size; on failure the store's error goes to the status line and
    // the list is not redrawn.
    if (!store.Generate(Domain(), ed25519 ? EDkimAlgorithm::Ed25519Sha256 : EDkimAlgorithm::RsaSha256,
                        CDkimPrivateKey::kDefaultRsaBits, QString(), nullptr, &error)) {
        m_status->setText(error + u'.');
        return;
    }
    m_status->setText(QStringLiteral("Key made. Publish its record below before mail is signed with it."));
    ShowKeys();
}

void CMailDnsDlg::Rotate()
{
    QString error;
    if (!CDkimKeyStore(m_setup.keyFolder).Rotate(Domain(), nullptr, &error)) {
        m_status->setText(error + u'.');
        return;
    }
    m_status->setText(QStringLiteral("New keys made under a new selector; mail is signed with them from now "
                                     "on. Keep the old records published until they are removed."));
    ShowKeys();
}

void CMailDnsDlg::RemoveSelected()
{
    const QList<QTreeWidgetItem*> selected = m_keys->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected row counts, and the removal goes by its selector.
    const QString selector = selected.first()->text(0);
    if (CPrompt::Message(this, QMessageBox::Question, QStringLiteral("Remove Key"),
                         QStringLiteral("Remove the key of %1 under the selector %2? Mail signed with it "
                                        "can no longer be checked once its DNS record is gone too.")
                             .arg(Domain(), selector),
                         QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString error;
    if (!CDkimKeyStore(m_setup.keyFolder).Remove(Domain(), selector, &error))
        m_status->setText(error + u'.');
    else
        m_status->setText(QStringLiteral("Removed; remove its record from the DNS zone too."));
    // The list is redrawn whether or not the removal worked.
    ShowKeys();
}

void CMailDnsDlg::CopyRecords()
{
    QGuiApplication::clipboard()->setText(m_records->toPlainText());
    m_status->setText(QStringLiteral("The records are on the clipboard."));
}

void CMailDnsDlg::CheckDns()
{
    StartWork(true);
}

void CMailDnsDlg::StartWork(bool check)
{
    // With no domain nothing is built; only the buttons are refreshed.
    if (Domain().isEmpty()) {
        ShowEnabling();
        return;
    }
    if (m_thread) {
        // A worker that still runs answers an earlier question: it is stopped first.
        m_stop->Request();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    // A new stop signal and outcome for each run, so a stopped worker writes only into its own
    // outcome and never into the new one.
    m_stop = std::make_shared<CStopSignal>();
    m_outcome = std::make_shared<SOutcome>();
    // The lambda holds its own copies, so nothing it reads belongs to the dialog while it runs.
    const std::shared_ptr<CStopSignal> stop = m_stop;
    const std::shared_ptr<SOutcome> outcome = m_outcome;
    const SMailDnsSetup setup = m_setup;
    const QString domain = Domain();
    m_thread = QThread::create([stop, outcome, setup, domain, check] {
        CDnsResolver resolver(setup.dnsServer);
        // The stop signal goes to the resolver that every DNS question of this run goes through.
        resolver.SetStopSignal(stop.get());
        const QList<SMailDnsRecord> records = BuildMailDnsRecords(MailDnsInputs(setup, domain, resolver));
        outcome->zone = FormatZoneLines(records, setup.hostName);
        if (check) {
            // The check uses the same records and resolver as the zone lines.
            outcome->checks = CheckMailDnsRecords(records, setup.hostName, resolver);
            outcome->checked = true;
        }
    });
    m_thread->setObjectName(QStringLiteral("DNS records"));
    // Queued, so OnWorkFinished runs on the dialog's thread after the worker has ended, not on the
    // worker.
    connect(m_thread, &QThread::finished, this, &CMailDnsDlg::OnWorkFinished, Qt::QueuedConnection);
    m_status->setText(check ? QStringLiteral("Asking the DNS...") : QString());
    m_thread->start();
    // This disables "Check DNS" while the worker runs.
    ShowEnabling();
}

void CMailDnsDlg::OnWorkFinished()
{
    // A finished signal of a worker that a newer one replaced arrives after it was deleted.
    if (!m_thread || !m_thread->isFinished())
        return;
    // The thread has finished, so the wait returns at once and the thread object can then be
    // deleted.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_records->setPlainText(m_outcome->zone);
    // A run that only built records leaves the check list untouched.
    if (m_outcome->checked) {
        if (m_checks->isHidden()) {
            m_checks->show();
            // On the first check the list gets stretch 1 against the records' 2, so of 300 spare
            // pixels the records take 200 and the list 100.
            static_cast<QGridLayout*>(layout())->setRowStretch(5, 1);
        }
        m_checks->clear();
        int wrong = 0;
        for (const SMailDnsCheck& check : m_outcome->checks) {
            new QTreeWidgetItem(m_checks, {CheckStateName(check.state), check.what, check.found.join(QStringLiteral(" | "))});
            // Anything that is not Present counts as wrong: 2 wrong out of 5 reads "2 of 5 records
            // are missing or different."
            if (check.state != SMailDnsCheck::EState::Present)
                ++wrong;
        }
        m_checks->resizeColumnToContents(0);
        m_checks->resizeColumnToContents(1);
        m_status->setText(wrong == 0 ? QStringLiteral("Every record is in place.")
                                     : QStringLiteral("%1 of %2 records are missing or different.")
                                           .arg(wrong)
                                           .arg(m_outcome->checks.size()));
    }
    ShowEnabling();
    // Emitted after the results are on screen.
    emit WorkDone();
}

void CMailDnsDlg::ShowEnabling()
{
    // This depends on the domain list having entries, not on the current text.
    const bool haveDomain = m_domain->count() > 0;
    for (QPushButton* button : {m_generateRsa, m_generateEd, m_rotate})
        button->setEnabled(haveDomain);
    m_remove->setEnabled(haveDomain && !m_keys->selectedItems().isEmpty());
    // One worker at a time: no new check can start while one runs.
    m_check->setEnabled(haveDomain && !m_thread);
    // Copy needs records to copy.
    m_copy->setEnabled(!m_records->toPlainText().isEmpty());
}
