// The settings interface: the one way the server's settings, lists and accounts are changed.
// The console's pages and views, the setup wizard and larkspanctl all call it. A change is
// checked, stored, and then (with a running server) applied to the live configuration; the
// answer tells when it takes effect, or why it was refused, in a text fit for a message box or
// a terminal. Without a server (larkspanctl) a change is checked and stored, and takes effect
// at the server's next reload or start.
//
// Lists and accounts are read from the store afresh, under the settings file's lock, before
// each change, so that what another program changed meanwhile is kept; the live copy changes
// only once the store holds the new list. A refused change leaves the store as it was.
//
// Thread use: the main thread.
#pragma once

#include "accounts/user_account.h"
#include "net/tls_certificate.h"
#include "settings/certificate_status.h"
#include "settings/change_result.h"
#include "settings/setting_lists.h"
#include "settings/setting_table.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CAccountEditor;
class CSettingsStore;
class IServerControl;

// One value of a change of several settings at once (SetValues).
struct SSettingChange
{
    QString name;
    QString value;
};

class CSettingsService : public QObject
{
    Q_OBJECT
public:
    // `server`, when given, is the running server whose live configuration follows the store.
    explicit CSettingsService(CSettingsStore& store, IServerControl* server = nullptr);
    ~CSettingsService() override;

    // Scalar settings, by name ("Port", "RemoteIP/WebSite"; see SettingTable()).
    // The value as the server reads it (the stored one or the default), in text form.
    QString Value(const SSettingInfo& setting) const;
    bool IsStored(const SSettingInfo& setting) const;
    // Checks the text (a whole number in the setting's range, a flag 0 or 1, a text of one
    // line that meets the setting's rule), stores it and applies it.
    SChangeResult SetValue(const QString& name, const QString& value);
    // Several settings as one change (the setup wizard's Finish): every value is checked, also
    // against the others given with it (two ports that swap), before any is stored; they are
    // stored in the given order and applied once all are live, so that a relay switched on
    // here starts with the DNS server given here. A write that fails stops the rest; what was
    // stored before it is applied and stays.
    SChangeResult SetValues(const QList<SSettingChange>& changes);
    // The checks SetValues makes, without storing or creating anything: empty when it would
    // take the values, else the reason. A mail folder is checked as one that can be created
    // and written, not made.
    QString CheckValues(const QList<SSettingChange>& changes) const;
    // True while the server listens on other ports than "Port", "SmtpPort", "Pop3sPort",
    // "SmtpsPort", "ImapPort" and "ImapsPort" now name: new ports wait for a restart.
    bool PortsWaitForRestart() const;
    // The TLS certificate the running server gives new sessions: its host name and fingerprints
    // (as the start's log line shows them, for pinning in msmtp and fetchmail). False when none
    // is loaded: no server in this process, not started yet, or TLS not available.
    bool CertificateInUse(STlsCertificateInfo* info) const;
    // Where the certificate the settings name now comes from, its names, issuer and expiry.
    SCertificateStatus CertificateStatus() const;
    // Has the running server order a new certificate from the ACME authority now; false (with
    // the reason in the Server Log) without a running server in this process, without ACME, or
    // while an order runs.
    bool RenewCertificate();

    // Lists: entries as stored, with "|" between the columns (see SplitEntry / JoinEntry).
    QStringList Entries(EList list) const;
    // Refused when an entry with the same identity (EntryIdentity, without regard to case) is
    // listed, the entry breaks the list's rule (a "|" inside a column among them), or the list
    // would pass its size limit. The entry is given by its columns (an IP filter entry's end
    // may be empty for a single address), or as one text with "|" between the columns.
    SChangeResult AddEntry(EList list, const QStringList& columns);
    SChangeResult AddEntry(EList list, const QString& entry);
    // `oldEntry` names the entry to change (as listed; else by its identity). The new entry is
    // compared with the other entries only, so a change of letter case alone is stored.
    SChangeResult EditEntry(EList list, const QString& oldEntry, const QStringList& columns);
    SChangeResult EditEntry(EList list, const QString& oldEntry, const QString& newEntry);
    // Removing the last entry stores an empty list.
    SChangeResult RemoveEntry(EList list, const QString& entry);

    // Accounts (see CAccountEditor for the rules).
    QList<CUserAccount> Accounts(QString* problem = nullptr) const;
    // See CAccountEditor::Add and LeftOverMessages: a new account may find mail an earlier
    // account of its name left, which it takes, or sets aside with `startEmpty`.
    SChangeResult AddAccount(const CUserAccount& account, bool startEmpty = false);
    qint64 LeftOverMessages(const QString& userName) const;
    SChangeResult EditAccount(const QString& userName, const CUserAccount& changed);
    SChangeResult SetPassword(const QString& userName, const QString& password);
    SChangeResult RemoveAccount(const QString& userName, bool deleteMail);

    // Reads every setting, list and account again, as a restart would, for the running
    // server: sessions accepted afterwards see the new values; the relay thread restarts when
    // its settings changed; the log file is opened again. Logs "Settings reloaded." and
    // publishes the new reload count in the state file.
    void Reload();
    int ReloadCount() const { return m_reloads; }
    // Has the running server's relay thread look at its queue at once, after the queue was
    // changed beside it (a retry or a deletion by the administrator), and publishes the number
    // of such requests in the state file, which is how larkspanctl learns one was taken.
    void ScanQueue();
    // The running server whose settings this changes; null for larkspanctl.
    IServerControl* Server() const { return m_server; }
    // The server started or stopped: publishes its ports in the state file (its owner calls
    // this as the server's running state changes).
    void ServerRunningChanged(bool running);

    // How refusals name what they refuse. By default a setting by its key ('SmtpPort') and an
    // entry by its stored text, which is what larkspanctl's user types. The console gives the
    // caption of each field it shows ("SMTP Port"), and has entries named as its lists show
    // them (ListedEntry).
    void SetCaption(const QString& name, const QString& caption);
    void SetEntriesAsListed(bool listed) { m_entriesAsListed = listed; }
    // The file that holds the settings; files kept beside it (the DKIM keys) are found from it.
    QString SettingsFilePath() const;

signals:
    // After a change was stored (by this object): the console's pages show it, whoever made it.
    void ValueChanged(const QString& name);
    void ListChanged(EList list);
    void AccountsChanged();
    // After Reload: everything may have changed.
    void Reloaded();
    // Another certificate is in use (CertificateInUse).
    void CertificateChanged();

private:
    // The text a stored change returns: its moment of effect, or the one of a store without
    // a running server.
    QString Effect(EEffect effect) const;
    QString MailFolder() const;
    // A setting as a refusal names it: its caption, or its key in quotes ('Port').
    QString Named(const SSettingInfo& setting) const;
    // The form in which refusals name a listed entry, and the refusal of one not listed.
    auto EntryShown() const { return m_entriesAsListed ? &ListedEntry : &ShownEntry; }
    QString NotListed(EList list, const QString& entry) const;
    // Runs `change` on the freshly read list under the lock, then stores and publishes it.
    SChangeResult ChangeList(EList list, const std::function<QString(QStringList&)>& change);
    struct SPendingValue
    {
        const SSettingInfo* setting;
        QString stored;
    };
    // Normalizes and checks every change; the reason of the first refused one, if any.
    // `create`: a mail folder of a running server is made here (else only checked).
    QString Prepare(const QList<SSettingChange>& changes, bool create,
                    QList<SPendingValue>* pending) const;
    // Extra checks and actions of settings that more than their live field depends on.
    QString CheckWithServer(const SSettingInfo& setting, const QString& value, bool create) const;
    QString CheckAgainstOthers(const SSettingInfo& setting, const QString& value,
                               const QList<SPendingValue>& pending) const;
    void ApplyLive(const SSettingInfo& setting, const QString& value);
    void ApplyActions(const QList<SPendingValue>& written);
    void CreateMailTree();
    void LogAccountsWithoutPassword();
    SChangeResult AccountsAnswer(const SChangeResult& result);
    void PublishState();

    CSettingsStore& m_store;
    IServerControl* m_server;
    std::unique_ptr<CAccountEditor> m_accounts;
    int m_reloads = 0;
    int m_queueScans = 0;
    int m_listeningPop3 = 0;
    int m_listeningSmtp = 0;
    int m_listeningPop3s = 0;
    int m_listeningSmtps = 0;
    int m_listeningImap = 0;
    int m_listeningImaps = 0;
    int m_listeningHttp = 0;
    int m_listeningHttps = 0;
    // Why the certificate named by the last change could not be loaded (empty when it was).
    QString m_tlsProblem;
    bool m_published = false;
    QHash<const SSettingInfo*, QString> m_captions;
    bool m_entriesAsListed = false;
};
