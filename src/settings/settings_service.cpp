/*
 * Checks, stores and applies changes to scalar settings, lists and accounts, and publishes the
 * server's state file. A scalar change runs through Prepare: Normalize turns each text into its
 * stored form, then CheckAgainstOthers and CheckWithServer test it, seeing the other new values of
 * the same change. SetValues then writes the values in order, copies them into the live
 * configuration and runs the follow-up actions. List edits go through ChangeList, which reads,
 * edits and writes the list under the store's lock. The listening ports saved in
 * ServerRunningChanged and the reload and scan counters are the state PublishState writes and
 * PortsWaitForRestart compares.
 */
#include "settings/settings_service.h"

#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "settings/entry_rules.h"
#include "base/file_lock.h"
#include "base/list_archive.h"
#include "base/log_file.h"
#include "base/server_events.h"
#include "base/settings_store.h"
#include "settings/account_editor.h"
#include "settings/server_control.h"
#include "settings/server_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

namespace {

// Read as "not stored": no value the store holds can be this text.
const QString kMissing = QStringLiteral("\x01missing");

// Only ASCII digits count, so a sign, a space inside or an empty text fails: "-5" and "+25" are
// not digits.
bool IsDigits(const QString& text)
{
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The stored form of a setting's text, or the reason it cannot be stored; the reason names
// the setting as `named`.
QString Normalize(const SSettingInfo& setting, const QString& named, const QString& input, QString* stored)
{
    switch (setting.type) {
    case ESettingType::Integer: {
        const QString text = input.trimmed();
        // Ten digits at most stay well inside qint64 (9999999999). Any other text becomes -1,
        // which the range check then handles. Example: " 0025 " trims to "0025" and is stored as
        // "25".
        const qint64 value = IsDigits(text) && text.size() <= 10 ? text.toLongLong() : -1;
        if (value < setting.minimum || value > setting.maximum)
            return QStringLiteral("%1 must be a whole number from %2 to %3.")
                .arg(named).arg(setting.minimum).arg(setting.maximum);
        *stored = QString::number(value);
        return QString();
    }
    case ESettingType::Flag: {
        // Compared after trimming and without regard to case, so " Yes " is stored as "1". The
        // stored form is only ever "0" or "1".
        static const QStringList on{"1", "true", "yes", "on"};
        static const QStringList off{"0", "false", "no", "off"};
        const QString text = input.trimmed();
        if (on.contains(text, Qt::CaseInsensitive))
            *stored = QStringLiteral("1");
        else if (off.contains(text, Qt::CaseInsensitive))
            *stored = QStringLiteral("0");
        else
            return QStringLiteral("%1 must be 0 or 1.").arg(named);
        return QString();
    }
    case ESettingType::Text:
    case ESettingType::Secret:
        // Text is kept untrimmed. Control characters are refused before the setting's own rule
        // runs, so that rule never sees them.
        if (HasControlCharacter(input))
            return QStringLiteral("%1 cannot contain line breaks or other control characters.")
                .arg(named);
        if (setting.check) {
            if (const QString reason = setting.check(input); !reason.isEmpty())
                return reason;
        }
        *stored = input;
        return QString();
    }
    return QString();
}

} // namespace

CSettingsService::CSettingsService(CSettingsStore& store, IServerControl* server)
    : m_store(store), m_server(server)
{
    // The editor gets the mail folder and the effect text as callbacks. It therefore follows the
    // live mail folder while a server runs, and the stored one otherwise.
    m_accounts = std::make_unique<CAccountEditor>(
        m_store, m_server, [this] { return MailFolder(); },
        [this] { return Effect(EEffect::AtOnce); });
}

QString CSettingsService::SettingsFilePath() const
{
    return m_store.FilePath();
}

CSettingsService::~CSettingsService()
{
    // A state file left behind would name a server that is gone.
    if (m_published)
        QFile::remove(ServerStatePath(m_store));
}

QString CSettingsService::Effect(EEffect effect) const
{
    return m_server ? EffectText(effect) : EffectWithoutServer();
}

QString CSettingsService::MailFolder() const
{
    // With a server, the live value is used, which ApplyLive has already updated during a change.
    // Without one, the stored value or the default is used.
    if (m_server)
        return m_server->Config().MailFolder();
    return m_store.GetProfileString(Keys::kSettings, Keys::kMailFolder, Defaults::MailFolder());
}

void CSettingsService::SetCaption(const QString& name, const QString& caption)
{
    const SSettingInfo* setting = FindSetting(name);
    if (setting && !caption.isEmpty())
        m_captions.insert(setting, caption);
}

QString CSettingsService::Named(const SSettingInfo& setting) const
{
    const QString caption = m_captions.value(&setting);
    // Example: with no caption for SmtpPort this gives 'SmtpPort'. A setting outside "Settings" is
    // quoted as 'Section/Key'.
    return caption.isEmpty() ? u'\'' + setting.Name() + u'\'' : caption;
}

QString CSettingsService::Value(const SSettingInfo& setting) const
{
    // The default is text and is converted per type. An Integer default goes through toInt, and a
    // Flag default is true only when it is exactly "1".
    const QString fallback = setting.defaultValue();
    switch (setting.type) {
    case ESettingType::Integer:
        // Reading through the typed getter returns the number as text, so the result can be
        // compared with a normalized stored form.
        return QString::number(m_store.GetProfileInt(setting.section, setting.key, fallback.toInt()));
    case ESettingType::Flag:
        return m_store.GetProfileBool(setting.section, setting.key, fallback == u"1")
                   ? QStringLiteral("1")
                   : QStringLiteral("0");
    case ESettingType::Text:
    case ESettingType::Secret:
        return m_store.GetProfileString(setting.section, setting.key, fallback);
    }
    return fallback;
}

bool CSettingsService::IsStored(const SSettingInfo& setting) const
{
    // The sentinel tells an absent key from one stored empty or stored equal to its default.
    return m_store.GetProfileString(setting.section, setting.key, kMissing) != kMissing;
}

QString CSettingsService::CheckAgainstOthers(const SSettingInfo& setting, const QString& value,
                                             const QList<SPendingValue>& pending) const
{
    // A setting changed together with this one counts with its new value.
    auto valueOf = [&](const SSettingInfo& other) {
        // A pending value wins over the stored one. Swapping Port 110 and SmtpPort 25 in one
        // change therefore checks each against the other's new value and passes.
        for (const SPendingValue& change : pending) {
            if (change.setting == &other)
                return change.stored;
        }
        return Value(other);
    };
    if (setting.key == Keys::kPort || setting.key == Keys::kSmtpPort) {
        const SSettingInfo* other =
            FindSetting(setting.key == Keys::kPort ? Keys::kSmtpPort : Keys::kPort);
        // Both sides are numbers in normal form, so text equality is number equality.
        if (valueOf(*other) == value)
            return QStringLiteral("The POP3 and SMTP ports must differ.");
    }
    // No two listeners on one port; 0 leaves a TLS port closed.
    const QStringList ports{Keys::kPort, Keys::kSmtpPort, Keys::kPop3sPort, Keys::kSmtpsPort,
                            Keys::kImapPort, Keys::kImapsPort, Keys::kHttpPort, Keys::kHttpsPort};
    // The value 0 is left out of this check, so any number of ports may be 0. The Port/SmtpPort
    // check above still refuses both being 0. Example: HttpPort 995 while Pop3sPort is 995 is
    // refused, naming the caption or the key "Pop3sPort".
    if (ports.contains(setting.key) && value != u"0") {
        for (const QString& key : ports) {
            const SSettingInfo* other = FindSetting(key);
            if (key != setting.key && valueOf(*other) == value)
                return QStringLiteral("Port %1 is taken by \"%2\" already.")
                    .arg(value, m_captions.value(other, key));
        }
    }
    // A catch-all account must name an account that exists now; a negative index means none was
    // found.
    if (setting.key == Keys::kCatchAllAccount && FindAccount(Accounts(), value) < 0)
        return QStringLiteral("There is no account '%1'.").arg(value);
    return QString();
}

namespace {
// Whether `root` can be made and written without making it: it is a writable folder, or its
// nearest existing parent is one.
QString CheckFolderCanBeMade(const QString& root)
{
    QFileInfo info(root);
    // Climbs to the nearest existing ancestor. It stops at the root, or when the parent no longer
    // differs from the path. Example: /srv/mail/new with only /srv existing checks /srv.
    while (!info.exists() && !info.isRoot() && info.absoluteFilePath() != info.absolutePath())
        info.setFile(info.absolutePath());
    if (!info.isDir())
        return QStringLiteral("The mail folder %1 cannot be created: %2 is not a folder.")
            .arg(root, info.absoluteFilePath());
    // Making entries in a folder needs both write and search permission on it.
    if (::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("The mail folder %1 cannot be created: %2 is not writable.")
            .arg(root, info.absoluteFilePath());
    return QString();
}
} // namespace

QString CSettingsService::CheckWithServer(const SSettingInfo& setting, const QString& value,
                                          bool create) const
{
    // Without a server nothing is tested on disk; the value is only stored for a later start.
    if (!m_server)
        return QString();
    // The running server takes these at once, so they must work before they are stored.
    if (setting.key == Keys::kMailFolder) {
        const QString root = MailRoot(value);
        // CheckValues passes create as false, so only creatability is tested and nothing is made.
        if (!create)
            return CheckFolderCanBeMade(root);
        // The folder is made before anything is stored, so a folder that fails refuses the whole
        // change.
        CreateDirectoryTree(root);
        if (!FileExists(root, true))
            return QStringLiteral("The mail folder %1 cannot be created.").arg(root);
        if (::access(QFile::encodeName(root).constData(), W_OK) != 0)
            return QStringLiteral("The mail folder %1 is not writable.").arg(root);
    }
    // The log path is only tried while logging is on. Append mode leaves an existing log's
    // contents intact.
    if (setting.key == Keys::kLogPath && m_server->Config().logLevel != kLogNone) {
        const QString path = CLogFile::BuildPath(value, QCoreApplication::applicationDirPath());
        QFile file(path);
        // Only opened to see that it can be; a file that did not exist is not left behind.
        const bool existed = file.exists();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return QStringLiteral("Cannot create or open file: '%1'").arg(path);
        // With create true, a new file is kept, since the server is about to log into it.
        if (!create && !existed)
            file.remove();
    }
    return QString();
}

QString CSettingsService::Prepare(const QList<SSettingChange>& changes, bool create,
                                  QList<SPendingValue>* pending) const
{
    // Stops at the first unknown name or bad text. A partly filled `pending` then carries no
    // meaning for the caller.
    for (const SSettingChange& change : changes) {
        const SSettingInfo* setting = FindSetting(change.name);
        if (!setting)
            return QStringLiteral("There is no setting '%1'.").arg(change.name);
        QString stored;
        if (const QString reason = Normalize(*setting, Named(*setting), change.value, &stored);
            !reason.isEmpty())
            return reason;
        pending->append({setting, stored});
    }
    // Cross checks start only after every value is normalized, so each comparison sees the final
    // form of the others.
    for (const SPendingValue& change : *pending) {
        QString reason = CheckAgainstOthers(*change.setting, change.stored, *pending);
        if (reason.isEmpty())
            reason = CheckWithServer(*change.setting, change.stored, create);
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}

QString CSettingsService::CheckValues(const QList<SSettingChange>& changes) const
{
    QList<SPendingValue> pending;
    return Prepare(changes, false, &pending);
}

SChangeResult CSettingsService::SetValue(const QString& name, const QString& value)
{
    return SetValues({{name, value}});
}

SChangeResult CSettingsService::SetValues(const QList<SSettingChange>& changes)
{
    QList<SPendingValue> pending;
    if (const QString reason = Prepare(changes, true, &pending); !reason.isEmpty())
        return SChangeResult::Refused(reason);

    // Taken before anything is written, because MailFolder reads the live field that ApplyLive is
    // about to change.
    const QString oldRoot = MailRoot(MailFolder());
    QList<SPendingValue> written;
    QString failure;
    for (const SPendingValue& change : pending) {
        const SSettingInfo& setting = *change.setting;
        // Integers and flags are written as numbers, everything else as text.
        const bool ok = setting.type == ESettingType::Integer || setting.type == ESettingType::Flag
                            ? m_store.WriteProfileInt(setting.section, setting.key, change.stored.toInt())
                            : m_store.WriteProfileString(setting.section, setting.key, change.stored);
        // The first failed write ends the loop. The values written before it still go live and are
        // signalled below.
        if (!ok) {
            failure = m_store.LastError();
            break;
        }
        written.append(change);
    }
    if (m_server) {
        // Every value is made live before any action runs. The actions, such as a relay switch,
        // therefore see the whole change.
        for (const SPendingValue& change : written)
            ApplyLive(*change.setting, change.stored);
        ApplyActions(written);
    }
    for (const SPendingValue& change : written)
        emit ValueChanged(change.setting->Name());
    if (!failure.isEmpty())
        return SChangeResult::Refused(failure);
    if (!m_server)
        return SChangeResult::Done(EffectWithoutServer());

    QStringList effects;
    // Duplicates are dropped: two settings that take effect at once give one sentence.
    for (const SPendingValue& change : written) {
        const QString effect = EffectText(change.setting->effect);
        if (!effects.contains(effect))
            effects.append(effect);
    }
    const QString newRoot = MailRoot(MailFolder());
    // Stored mail is not moved; the answer only points at the old folder.
    if (newRoot != oldRoot)
        effects.append(QStringLiteral("Mail already stored (mailboxes, queue, drop) stays in the "
                                      "old folder %1.").arg(oldRoot));
    if (!m_tlsProblem.isEmpty())
        effects.append(QStringLiteral("The certificate in use stays until the two files load: %1.")
                           .arg(m_tlsProblem));
    return SChangeResult::Done(effects.join(u' '));
}

bool CSettingsService::PortsWaitForRestart() const
{
    // Compares the eight live port fields with the ports saved when the server started. This is
    // false while no server runs.
    return m_server && m_server->IsRunning()
           && (m_server->Config().port != m_listeningPop3
               || m_server->Config().smtpPort != m_listeningSmtp
               || m_server->Config().pop3sPort != m_listeningPop3s
               || m_server->Config().smtpsPort != m_listeningSmtps
               || m_server->Config().imapPort != m_listeningImap
               || m_server->Config().imapsPort != m_listeningImaps
               || m_server->Config().httpPort != m_listeningHttp
               || m_server->Config().httpsPort != m_listeningHttps);
}

SCertificateStatus CSettingsService::CertificateStatus() const
{
    return DescribeCertificate(m_store);
}

bool CSettingsService::RenewCertificate()
{
    return m_server && m_server->IsRunning() && m_server->RenewCertificate();
}

bool CSettingsService::CertificateInUse(STlsCertificateInfo* info) const
{
    // A missing TLS context means no certificate is loaded, and `info` is left untouched.
    if (!m_server || !m_server->TlsSetup().context)
        return false;
    *info = m_server->TlsSetup().info;
    return true;
}

void CSettingsService::ApplyLive(const SSettingInfo& setting, const QString& value)
{
    CLiveConfig& config = m_server->Config();
    // Each member pointer that the table sets is filled; a flag is true only for "1".
    if (setting.liveInt)
        (config.*setting.liveInt) = value.toInt();
    if (setting.liveFlag)
        (config.*setting.liveFlag) = value == u"1";
    if (setting.liveText)
        (config.*setting.liveText)(value);
}

void CSettingsService::ApplyActions(const QList<SPendingValue>& written)
{
    // Tests by key alone, because the keys named below are unique across the table.
    auto changed = [&](const QString& key) {
        return std::any_of(written.begin(), written.end(),
                           [&](const SPendingValue& change) { return change.setting->key == key; });
    };
    if (changed(Keys::kLogLevel) || changed(Keys::kLogPath))
        m_server->FollowLogSettings(false);
    if (changed(Keys::kMailFolder)) {
        // Mail goes to the new folder from the next message on: its tree and every account's
        // mailbox must be there, and a running relay must watch the new queue.
        CreateMailTree();
        m_server->RestartRelayIfChanged();
    }
    // Cleared at every change, so SetValues reports only a problem caused by this change.
    m_tlsProblem.clear();
    // A running server takes a certificate named now for its next sessions, as a reload does;
    // while only one of the two paths is new the pair may not load, and the old one stays.
    if ((changed(Keys::kTlsCertificate) || changed(Keys::kTlsPrivateKey)) && m_server->IsRunning())
        m_server->LoadTlsCertificate(true, &m_tlsProblem);
    if (changed(Keys::kRelayMessages)) {
        // The relay is switched by the engine's event 1230, as the Relay page always has; it
        // runs once this change has returned, with every value of the change already live.
        m_server->SwitchRelayLater(m_server->Config().relayMessages);
    }
}

void CSettingsService::CreateMailTree()
{
    CreateDirectoryTree(MailRoot(MailFolder()));
    // Every account's mailbox folder is made under the new root.
    for (const CUserAccount& account : m_server->Accounts().Accounts())
        m_server->Accounts().CreateMailboxFolder(account.userName);
}

QStringList CSettingsService::Entries(EList list) const
{
    const SListInfo& info = ListInfo(list);
    QStringList entries;
    m_store.LoadStringArray(info.key.section, info.key.entry, info.key.sizeLimit, &entries);
    return entries;
}

SChangeResult CSettingsService::ChangeList(EList list,
                                           const std::function<QString(QStringList&)>& change)
{
    const SListInfo& info = ListInfo(list);
    QStringList entries;
    {
        // Reading, editing and writing all happen under the lock, so a list another program stored
        // meanwhile is the one edited. The lock ends with the block, before the live copy and the
        // signal.
        const auto lock = m_store.Lock();
        if (!lock->IsHeld())
            return SChangeResult::Refused(m_store.LastError());
        entries = Entries(list);
        if (const QString reason = change(entries); !reason.isEmpty())
            return SChangeResult::Refused(reason);
        const qsizetype size = EncodeStringArray(entries).size();
        // The limit is exclusive. Example: with sizeLimit 4096, an encoded list of 4096 bytes is
        // refused and the message names 4095 as the limit.
        if (size >= info.key.sizeLimit)
            return SChangeResult::Refused(
                QStringLiteral("The list of %1 is full: its stored form would take %2 bytes, "
                               "and the limit is %3 bytes.")
                    .arg(info.name).arg(size).arg(info.key.sizeLimit - 1));
        if (!m_store.WriteProfileBinary(info.key.section, info.key.entry, EncodeStringArray(entries)))
            return SChangeResult::Refused(m_store.LastError());
    }
    // The live list changes only after the store accepted it.
    if (m_server)
        (m_server->Config().*info.setLive)(entries);
    emit ListChanged(list);
    return SChangeResult::Done(m_server ? EffectText(info.effect) : EffectWithoutServer());
}

QString CSettingsService::NotListed(EList list, const QString& entry) const
{
    return QStringLiteral("'%1' is not in the list of %2.").arg(EntryShown()(list, entry), ListInfo(list).name);
}

SChangeResult CSettingsService::AddEntry(EList list, const QStringList& columns)
{
    return ChangeList(list, [&](QStringList& entries) {
        QString prepared;
        // Index -1 means no entry is skipped in the duplicate test. EditEntry passes the edited
        // entry's own index so the entry is not compared with itself.
        const QString reason = PrepareListEntry(list, entries, columns, -1, &prepared, EntryShown());
        if (reason.isEmpty())
            entries.append(prepared);
        return reason;
    });
}

SChangeResult CSettingsService::AddEntry(EList list, const QString& entry)
{
    return AddEntry(list, TypedColumns(list, entry));
}

SChangeResult CSettingsService::EditEntry(EList list, const QString& oldEntry,
                                          const QStringList& columns)
{
    return ChangeList(list, [&](QStringList& entries) {
        // An entry that is not found is refused before anything is written.
        const qsizetype index = FindListEntry(list, entries, oldEntry);
        if (index < 0)
            return NotListed(list, oldEntry);
        QString prepared;
        const QString reason = PrepareListEntry(list, entries, columns, index, &prepared, EntryShown());
        if (reason.isEmpty())
            entries[index] = prepared;
        return reason;
    });
}

SChangeResult CSettingsService::EditEntry(EList list, const QString& oldEntry,
                                          const QString& newEntry)
{
    return EditEntry(list, oldEntry, TypedColumns(list, newEntry));
}

SChangeResult CSettingsService::RemoveEntry(EList list, const QString& entry)
{
    return ChangeList(list, [&](QStringList& entries) {
        const qsizetype index = FindListEntry(list, entries, entry);
        if (index < 0)
            return NotListed(list, entry);
        // An emptied list is still written, as an empty stored list.
        entries.removeAt(index);
        return QString();
    });
}

QList<CUserAccount> CSettingsService::Accounts(QString* problem) const
{
    return m_accounts->Accounts(problem);
}

SChangeResult CSettingsService::AccountsAnswer(const SChangeResult& result)
{
    // Listeners are told only about a change the editor accepted.
    if (result.ok)
        emit AccountsChanged();
    return result;
}

SChangeResult CSettingsService::AddAccount(const CUserAccount& account, bool startEmpty)
{
    return AccountsAnswer(m_accounts->Add(account, startEmpty));
}

qint64 CSettingsService::LeftOverMessages(const QString& userName) const
{
    return m_accounts->LeftOverMessages(userName);
}

SChangeResult CSettingsService::EditAccount(const QString& userName, const CUserAccount& changed)
{
    return AccountsAnswer(m_accounts->Edit(userName, changed));
}

SChangeResult CSettingsService::SetPassword(const QString& userName, const QString& password)
{
    return AccountsAnswer(m_accounts->SetPassword(userName, password));
}

SChangeResult CSettingsService::RemoveAccount(const QString& userName, bool deleteMail)
{
    return AccountsAnswer(m_accounts->Remove(userName, deleteMail));
}

void CSettingsService::Reload()
{
    if (!m_server)
        return;
    CLiveConfig& config = m_server->Config();
    // The live configuration is reloaded first. The accounts, log, certificate and relay steps
    // that follow read from it.
    config.LoadFrom(m_store);
    // The accounts are replaced under their lock, and every mailbox folder (of the mail
    // folder now set) is made, as at a start.
    m_server->Accounts().LoadAccounts();
    m_server->FollowLogSettings(true);
    // A renewed certificate is taken without a restart, by the sessions accepted from now on.
    if (m_server->IsRunning())
        m_server->LoadTlsCertificate(true);

    // With the relay off, its thread is stopped. With it on, it restarts if its settings changed,
    // and otherwise starts if the server runs.
    if (!config.relayMessages)
        m_server->StopRelayThread();
    else if (!m_server->RestartRelayIfChanged() && m_server->IsRunning())
        m_server->StartRelayThread();   // does nothing while one runs

    if (PortsWaitForRestart())
        m_server->LogMessage(kLogTrace, QStringLiteral("Port changes take effect at the next start."));
    LogAccountsWithoutPassword();
    m_server->LogMessage(kLogTrace, QStringLiteral("Settings reloaded."));
    // Counted before publishing, so the state file carries the new count.
    ++m_reloads;
    PublishState();
    emit Reloaded();
}

void CSettingsService::ScanQueue()
{
    if (m_server)
        m_server->ScanQueueNow();
    // Counted even without a server in this process, and published as well.
    ++m_queueScans;
    PublishState();
}

void CSettingsService::ServerRunningChanged(bool running)
{
    // Saved at each start as the ports really opened; set to 0 after a stop, so
    // PortsWaitForRestart has nothing to compare.
    m_listeningPop3 = running ? m_server->Config().port.load() : 0;
    m_listeningSmtp = running ? m_server->Config().smtpPort.load() : 0;
    m_listeningPop3s = running ? m_server->Config().pop3sPort.load() : 0;
    m_listeningSmtps = running ? m_server->Config().smtpsPort.load() : 0;
    m_listeningImap = running ? m_server->Config().imapPort.load() : 0;
    m_listeningImaps = running ? m_server->Config().imapsPort.load() : 0;
    m_listeningHttp = running ? m_server->Config().httpPort.load() : 0;
    m_listeningHttps = running ? m_server->Config().httpsPort.load() : 0;
    if (running)
        LogAccountsWithoutPassword();
    PublishState();
}

void CSettingsService::LogAccountsWithoutPassword()
{
    for (const QString& name : m_server->Accounts().AccountsWithoutPassword())
        m_server->LogMessage(kLogError,
                             QStringLiteral("The account '%1' has no password; it cannot log in "
                                            "until one is set (larkspanctl user passwd %1).")
                                 .arg(name));
}

void CSettingsService::PublishState()
{
    SServerState state;
    state.pid = ::getpid();
    state.reloads = m_reloads;
    state.scans = m_queueScans;
    state.pop3Port = m_listeningPop3;
    state.smtpPort = m_listeningSmtp;
    state.imapPort = m_listeningImap;
    // Once any write has succeeded this stays true. A later failed write does not clear it, and
    // the destructor still removes the file.
    m_published = WriteServerState(ServerStatePath(m_store), state) || m_published;
}
