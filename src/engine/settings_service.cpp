/*
 * Validates, stores and applies server settings and list entries. A setting change passes through
 * Normalize, CheckAgainstOthers and CheckWithEngine and is written to the store; when an engine is
 * present, Apply then copies it into the engine's live configuration and follows up on log, relay
 * and mail folder changes. A list change runs inside ChangeList, which reads, edits and writes the
 * list under the store's lock before handing the result to the live configuration. Account changes
 * go to a CAccountEditor. Reload and the engine's running state keep a server state file current,
 * and the destructor removes that file.
 */
#include "engine/settings_service.h"

#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "core/entry_rules.h"
#include "core/file_lock.h"
#include "core/list_archive.h"
#include "core/log_file.h"
#include "core/server_events.h"
#include "core/settings_store.h"
#include "engine/account_editor.h"
#include "engine/server_engine.h"
#include "engine/server_instance.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <unistd.h>

namespace {

// Read as "not stored": no value the store holds can be this text.
const QString kMissing = QStringLiteral("\x01missing");

bool IsDigits(const QString& text)
{
    // Empty text is not digits, and any sign, space or separator fails the test.
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The stored form of a setting's text, or the reason it cannot be stored.
QString Normalize(const SSettingInfo& setting, const QString& input, QString* stored)
{
    switch (setting.type) {
    case ESettingType::Integer: {
        const QString text = input.trimmed();
        // Text that is not 1 to 10 plain digits becomes -1, which the range check compares like
        // any other value; ten digits fit in qint64, so the conversion cannot overflow. Leading
        // zeros disappear: ' 007 ' is stored as '7'.
        const qint64 value = IsDigits(text) && text.size() <= 10 ? text.toLongLong() : -1;
        if (value < setting.minimum || value > setting.maximum)
            return QStringLiteral("'%1' must be a whole number from %2 to %3.")
                .arg(setting.Name()).arg(setting.minimum).arg(setting.maximum);
        *stored = QString::number(value);
        return QString();
    }
    case ESettingType::Flag: {
        // The words are matched without regard to case, so 'Yes' and 'OFF' are accepted; the store
        // always receives '1' or '0'.
        static const QStringList on{"1", "true", "yes", "on"};
        static const QStringList off{"0", "false", "no", "off"};
        const QString text = input.trimmed();
        if (on.contains(text, Qt::CaseInsensitive))
            *stored = QStringLiteral("1");
        else if (off.contains(text, Qt::CaseInsensitive))
            *stored = QStringLiteral("0");
        else
            return QStringLiteral("'%1' must be 0 or 1.").arg(setting.Name());
        return QString();
    }
    case ESettingType::Text:
    case ESettingType::Secret:
        // Text is stored as typed, without trimming; the control-character test runs before the
        // setting's own check.
        if (HasControlCharacter(input))
            return QStringLiteral("'%1' cannot contain line breaks or other control characters.")
                .arg(setting.Name());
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

CSettingsService::CSettingsService(CSettingsStore& store, CServerEngine* engine)
    : m_store(store), m_engine(engine)
{
    // The editor asks for the mail folder and the effect text through these callbacks at each use,
    // so it sees a mail folder that is changed later through this service.
    m_accounts = std::make_unique<CAccountEditor>(
        m_store, m_engine, [this] { return MailFolder(); },
        [this] { return Effect(EEffect::AtOnce); });
    if (m_engine)
        connect(m_engine, &CServerEngine::RunningChanged, this, &CSettingsService::OnRunningChanged);
}

CSettingsService::~CSettingsService()
{
    // A state file left behind would name a server that is gone.
    if (m_published)
        QFile::remove(ServerStatePath(m_store));
}

QString CSettingsService::Effect(EEffect effect) const
{
    // With no engine every change is only stored, and EffectWithoutServer gives the text for that
    // case.
    return m_engine ? EffectText(effect) : EffectWithoutServer();
}

QString CSettingsService::MailFolder() const
{
    // The running server's folder takes precedence over the stored one, so while an engine exists
    // this is the folder it uses now.
    if (m_engine)
        return m_engine->Config().MailFolder();
    return m_store.GetProfileString(Keys::kSettings, Keys::kMailFolder, Defaults::MailFolder());
}

QString CSettingsService::Value(const SSettingInfo& setting) const
{
    const QString fallback = setting.defaultValue();
    switch (setting.type) {
    case ESettingType::Integer:
        return QString::number(m_store.GetProfileInt(setting.section, setting.key, fallback.toInt()));
    case ESettingType::Flag:
        // Whatever form the store holds, a flag comes back as '1' or '0'.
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
    // The sentinel cannot be a stored value, so getting it back means the key is absent, even when
    // a stored value would equal the default.
    return m_store.GetProfileString(setting.section, setting.key, kMissing) != kMissing;
}

QString CSettingsService::CheckAgainstOthers(const SSettingInfo& setting, const QString& value) const
{
    // value is already normalised, so '0110' and '110' compare equal here. The POP3 and SMTP ports
    // must differ even when one of them is 0.
    if (setting.key == Keys::kPort || setting.key == Keys::kSmtpPort) {
        const SSettingInfo* other =
            FindSetting(setting.key == Keys::kPort ? Keys::kSmtpPort : Keys::kPort);
        if (Value(*other) == value)
            return QStringLiteral("The POP3 and SMTP ports must differ.");
    }
    // No two listeners on one port; 0 leaves a TLS port closed.
    const QStringList ports{Keys::kPort, Keys::kSmtpPort, Keys::kPop3sPort, Keys::kSmtpsPort};
    // A value of 0 skips this comparison, so the TLS ports may both be 0; the POP3 and SMTP pair
    // is still kept apart by the test above.
    if (ports.contains(setting.key) && value != u"0") {
        for (const QString& key : ports) {
            if (key != setting.key && Value(*FindSetting(key)) == value)
                return QStringLiteral("Port %1 is taken by \"%2\" already.").arg(value, key);
        }
    }
    // The catch-all must name an account that the account editor lists at this moment.
    if (setting.key == Keys::kCatchAllAccount && FindAccount(Accounts(), value) < 0)
        return QStringLiteral("There is no account '%1'.").arg(value);
    return QString();
}

QString CSettingsService::CheckWithEngine(const SSettingInfo& setting, const QString& value) const
{
    if (!m_engine)
        return QString();
    // The running server takes these at once, so they must work before they are stored.
    if (setting.key == Keys::kMailFolder) {
        const QString root = MailRoot(value);
        // Creating the tree is part of the test: the folder counts as usable only if it exists
        // afterwards and this process may write to it.
        CreateDirectoryTree(root);
        if (!FileExists(root, true))
            return QStringLiteral("The mail folder %1 cannot be created.").arg(root);
        if (::access(QFile::encodeName(root).constData(), W_OK) != 0)
            return QStringLiteral("The mail folder %1 is not writable.").arg(root);
    }
    // A log path is tried only while logging is on; opening in append mode leaves an existing log
    // intact.
    if (setting.key == Keys::kLogPath && m_engine->Config().logLevel != kLogNone) {
        const QString path = CLogFile::BuildPath(value, QCoreApplication::applicationDirPath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return QStringLiteral("Cannot create or open file: '%1'").arg(path);
    }
    return QString();
}

SChangeResult CSettingsService::SetValue(const QString& name, const QString& value)
{
    const SSettingInfo* setting = FindSetting(name);
    if (!setting)
        return SChangeResult::Refused(QStringLiteral("There is no setting '%1'.").arg(name));
    QString stored;
    QString reason = Normalize(*setting, value, &stored);
    if (reason.isEmpty())
        reason = CheckAgainstOthers(*setting, stored);
    if (reason.isEmpty())
        reason = CheckWithEngine(*setting, stored);
    if (!reason.isEmpty())
        return SChangeResult::Refused(reason);

    // The old value is read before writing so the reply can tell whether the mail root really
    // moved.
    const QString before = Value(*setting);
    // Integers and flags are written as numbers, so a flag is written as 0 or 1.
    const bool written = setting->type == ESettingType::Integer || setting->type == ESettingType::Flag
                             ? m_store.WriteProfileInt(setting->section, setting->key, stored.toInt())
                             : m_store.WriteProfileString(setting->section, setting->key, stored);
    if (!written)
        return SChangeResult::Refused(m_store.LastError());
    if (!m_engine)
        return SChangeResult::Done(EffectWithoutServer());
    // Apply runs only after the store has accepted the value, so the live configuration never
    // takes a value that failed to be written.
    Apply(*setting, stored);
    if (setting->key == Keys::kMailFolder && MailRoot(before) != MailRoot(stored))
        return SChangeResult::Done(EffectText(setting->effect)
                                   + QStringLiteral(" Mail already stored stays in the old folder."));
    return SChangeResult::Done(EffectText(setting->effect));
}

void CSettingsService::Apply(const SSettingInfo& setting, const QString& value)
{
    CLiveConfig& config = m_engine->Config();
    // Each live member is used only when the setting defines it: an int or bool member is
    // assigned, and a text member is a setter called with the value.
    if (setting.liveInt)
        (config.*setting.liveInt) = value.toInt();
    if (setting.liveFlag)
        (config.*setting.liveFlag) = value == u"1";
    if (setting.liveText)
        (config.*setting.liveText)(value);

    if (setting.key == Keys::kLogLevel || setting.key == Keys::kLogPath) {
        // false keeps a log that is already open at the same path as it is.
        FollowLogSettings(false);
    } else if (setting.key == Keys::kRelayMessages) {
        if (config.relayMessages)
            m_engine->StartRelayThread();
        else
            m_engine->StopRelayThread();
    } else if (setting.key == Keys::kMailFolder) {
        // Mail goes to the new folder from the next message on: its tree and every account's
        // mailbox must be there, and a running relay must watch the new queue.
        CreateMailTree();
        m_engine->RestartRelayIfChanged();
    }
}

void CSettingsService::CreateMailTree()
{
    // MailFolder() reads the live configuration, so after Apply this is already the new folder.
    CreateDirectoryTree(MailRoot(MailFolder()));
    for (const CUserAccount& account : m_engine->Accounts().Accounts())
        m_engine->Accounts().CreateMailboxFolder(account.userName);
}

void CSettingsService::FollowLogSettings(bool reopen)
{
    CLogFile& log = m_engine->LogFile();
    const CLiveConfig& config = m_engine->Config();
    const QString stopLine = QString::fromLatin1(CLogFile::kStopLine);
    // With logging off, an open log gets the stop line before it is closed, and a closed log is
    // left alone.
    if (config.logLevel == kLogNone) {
        if (log.IsOpen()) {
            log.WriteLine(stopLine);
            log.Close();
        }
        return;
    }
    const QString path =
        CLogFile::BuildPath(config.LogPath(), QCoreApplication::applicationDirPath());
    if (log.IsOpen() && log.Path() == path) {
        // A rotated log has been moved away: the same name is opened afresh.
        if (reopen)
            log.Open(path);
        return;
    }
    // On a path change the old log is ended with the stop line, and the start line is written only
    // if the new file opened.
    if (log.IsOpen()) {
        log.WriteLine(stopLine);
        log.Close();
    }
    log.SetEnabled(true);
    if (log.Open(path))
        log.WriteLine(QString::fromLatin1(CLogFile::kStartLine));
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
        // The lock spans reading, changing and writing, so two changes cannot both start from the
        // same old list; it is released before the live configuration is touched.
        const auto lock = m_store.Lock();
        if (!lock->IsHeld())
            return SChangeResult::Refused(m_store.LastError());
        entries = Entries(list);
        // When the change refuses, nothing is written and the stored list stays as it was.
        if (const QString reason = change(entries); !reason.isEmpty())
            return SChangeResult::Refused(reason);
        const qsizetype size = EncodeStringArray(entries).size();
        // The limit is exclusive: with a limit of 4096 the encoded list may take at most 4095
        // bytes, which is the number the message reports.
        if (size >= info.key.sizeLimit)
            return SChangeResult::Refused(
                QStringLiteral("The list of %1 is full: its stored form would take %2 bytes, "
                               "and the limit is %3 bytes.")
                    .arg(info.name).arg(size).arg(info.key.sizeLimit - 1));
        if (!m_store.WriteProfileBinary(info.key.section, info.key.entry, EncodeStringArray(entries)))
            return SChangeResult::Refused(m_store.LastError());
    }
    if (!m_engine)
        return SChangeResult::Done(EffectWithoutServer());
    (m_engine->Config().*info.setLive)(entries);
    return SChangeResult::Done(EffectText(info.effect));
}

namespace {
QString NotListed(EList list, const QString& entry)
{
    return QStringLiteral("'%1' is not in the list of %2.").arg(entry, ListInfo(list).name);
}
} // namespace

SChangeResult CSettingsService::AddEntry(EList list, const QStringList& columns)
{
    return ChangeList(list, [&](QStringList& entries) {
        QString prepared;
        // With -1 no index is skipped, so a new entry must not share its identity with any
        // existing entry.
        const QString reason = PrepareListEntry(list, entries, columns, -1, &prepared);
        if (reason.isEmpty())
            entries.append(prepared);
        return reason;
    });
}

SChangeResult CSettingsService::AddEntry(EList list, const QString& entry)
{
    // TypedColumns keeps every '|'-separated part, so an entry with too many columns is refused
    // instead of cut.
    return AddEntry(list, TypedColumns(list, entry));
}

SChangeResult CSettingsService::EditEntry(EList list, const QString& oldEntry,
                                          const QStringList& columns)
{
    return ChangeList(list, [&](QStringList& entries) {
        // The old entry is found by exact text or else by identity; the new one may keep that
        // identity because its own index is skipped, and it takes the old entry's place in the
        // order.
        const qsizetype index = FindListEntry(list, entries, oldEntry);
        if (index < 0)
            return NotListed(list, oldEntry);
        QString prepared;
        const QString reason = PrepareListEntry(list, entries, columns, index, &prepared);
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
        // Only the first matching entry is removed.
        const qsizetype index = FindListEntry(list, entries, entry);
        if (index < 0)
            return NotListed(list, entry);
        entries.removeAt(index);
        return QString();
    });
}

// The account operations are handed to the account editor, which shares this service's store and
// engine.
QList<CUserAccount> CSettingsService::Accounts(QString* problem) const
{
    return m_accounts->Accounts(problem);
}

SChangeResult CSettingsService::AddAccount(const CUserAccount& account)
{
    return m_accounts->Add(account);
}

SChangeResult CSettingsService::EditAccount(const QString& userName, const CUserAccount& changed)
{
    return m_accounts->Edit(userName, changed);
}

SChangeResult CSettingsService::SetPassword(const QString& userName, const QString& password)
{
    return m_accounts->SetPassword(userName, password);
}

SChangeResult CSettingsService::RemoveAccount(const QString& userName, bool deleteMail)
{
    return m_accounts->Remove(userName, deleteMail);
}

void CSettingsService::Reload()
{
    // Without an engine there is no live state to refresh, and no state file is written.
    if (!m_engine)
        return;
    CLiveConfig& config = m_engine->Config();
    config.LoadFrom(m_store);
    // The accounts are replaced under their lock, and every mailbox folder (of the mail
    // folder now set) is made, as at a start.
    m_engine->Accounts().LoadAccounts();
    // true reopens a log at an unchanged path, which picks up a file that was rotated away.
    FollowLogSettings(true);
    // A renewed certificate is taken without a restart, by the sessions accepted from now on.
    if (m_engine->IsRunning())
        m_engine->LoadTlsCertificate();

    // When the relay is wanted, RestartRelayIfChanged is tried first; a start is attempted only if
    // that did not restart it and the server is running.
    if (!config.relayMessages)
        m_engine->StopRelayThread();
    else if (!m_engine->RestartRelayIfChanged() && m_engine->IsRunning())
        m_engine->StartRelayThread();   // does nothing while one runs

    // m_listeningPop3 and m_listeningSmtp hold the ports taken at the last start, so a changed
    // port is only reported here, not rebound.
    if (m_engine->IsRunning()
        && (config.port != m_listeningPop3 || config.smtpPort != m_listeningSmtp))
        m_engine->LogMessage(kLogTrace, QStringLiteral("Port changes take effect at the next start."));
    LogAccountsWithoutPassword();
    m_engine->LogMessage(kLogTrace, QStringLiteral("Settings reloaded."));
    // The reload count goes into the state file, which then tells how many reloads this process
    // has done.
    ++m_reloads;
    PublishState();
}

void CSettingsService::OnRunningChanged(bool running)
{
    // The ports are recorded as they were when the server started, and as 0 while it is stopped;
    // Reload compares the configuration against these.
    m_listeningPop3 = running ? m_engine->Config().port.load() : 0;
    m_listeningSmtp = running ? m_engine->Config().smtpPort.load() : 0;
    if (running)
        LogAccountsWithoutPassword();
    PublishState();
}

void CSettingsService::LogAccountsWithoutPassword()
{
    for (const QString& name : m_engine->Accounts().AccountsWithoutPassword())
        m_engine->LogMessage(kLogError,
                             QStringLiteral("The account '%1' has no password; it cannot log in "
                                            "until one is set (larkspanctl user passwd %1).")
                                 .arg(name));
}

void CSettingsService::PublishState()
{
    SServerState state;
    state.pid = ::getpid();
    state.reloads = m_reloads;
    state.pop3Port = m_listeningPop3;
    state.smtpPort = m_listeningSmtp;
    // m_published stays true once any write has succeeded, so a later failed write does not stop
    // the destructor from removing the file.
    m_published = WriteServerState(ServerStatePath(m_store), state) || m_published;
}
