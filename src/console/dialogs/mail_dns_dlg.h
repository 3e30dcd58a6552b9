// "DNS and Signing": the DKIM keys of one domain (the local domains and HostName) with
// "Generate RSA Key", "Generate Ed25519 Key", "Rotate" and "Remove", the DNS records the domain
// needs as zone-file lines with "Copy", and "Check DNS", which asks the DNS for each of them.
// The records are made and checked on a worker thread of the dialog's own (they ask the DNS),
// so that the window stays responsive; closing the dialog stops a check that still runs.
// Opened by the Domains page's "DNS and signing..." button. Main thread only.
#pragma once

#include "settings/mail_dns_setup.h"

#include <QDialog>
#include <memory>

class CSettingsService;
class CStopSignal;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QThread;
class QTreeWidget;

class CMailDnsDlg : public QDialog
{
    Q_OBJECT
public:
    // `domain`: the domain shown first (the first one when it is not among them).
    CMailDnsDlg(CSettingsService& settings, const QString& domain, QWidget* parent = nullptr);
    ~CMailDnsDlg() override;

    QString Domain() const;
    QTreeWidget* Keys() const { return m_keys; }
    QTreeWidget* Checks() const { return m_checks; }
    QPlainTextEdit* Records() const { return m_records; }
    // True while the worker makes or checks the records.
    bool Busy() const { return m_thread != nullptr; }

    void GenerateKey(bool ed25519);
    void Rotate();
    // Asks, then removes the keys of the selected selector.
    void RemoveSelected();
    void CopyRecords();
    void CheckDns();

signals:
    // The worker has ended and its answer is shown.
    void WorkDone();

private:
    struct SOutcome;
    void ShowKeys();
    // Makes the records of the domain (and checks them when `check`) on the worker.
    void StartWork(bool check);
    void OnWorkFinished();
    void ShowEnabling();

    CSettingsService& m_settings;
    SMailDnsSetup m_setup;
    QComboBox* m_domain = nullptr;
    QTreeWidget* m_keys = nullptr;
    QPushButton* m_generateRsa = nullptr;
    QPushButton* m_generateEd = nullptr;
    QPushButton* m_rotate = nullptr;
    QPushButton* m_remove = nullptr;
    QPlainTextEdit* m_records = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_check = nullptr;
    QTreeWidget* m_checks = nullptr;
    QLabel* m_status = nullptr;
    QThread* m_thread = nullptr;
    std::shared_ptr<CStopSignal> m_stop;
    std::shared_ptr<SOutcome> m_outcome;
};
