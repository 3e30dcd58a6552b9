// The account store: the server's user accounts, their stored form in the settings store
// ("UserAccounts"/"Users": a count, then user name, full name and password of each account as
// archive texts, below 4096 bytes in all), password checks, and the mailbox folders with their
// counts.
//
// Thread use: Authenticate and RebuildAccounts may run on any thread and take the store's lock;
// everything else runs on the main thread (the console edits the list there, the engine reads
// the counts there). Accounts and the counts copy the list under the lock as well.
#pragma once

#include "accounts/user_account.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <functional>

class CSettingsStore;

class CAccountStore
{
public:
    // `mailFolder` gives the live mail folder each time it is needed.
    CAccountStore(CSettingsStore& store, std::function<QString()> mailFolder);

    // Reads the stored list once at start-up. Without a stored value the built-in account
    // "admin" / "Administrator" / empty password is added and saved. A value of 4096 bytes or
    // more, or one that cannot be decoded whole, is ignored (the list stays empty) and
    // reported to the store's error sink. Then every account's mailbox folder is created. True
    // only when a stored list was read.
    bool LoadAccounts();

    // Writes the whole list. False, with nothing written, when its stored form would reach 4096
    // bytes (reported to the store's error sink) or the store refuses the write.
    bool SaveAccounts();

    // True when an account's user name equals the given one without regard to case and its
    // password equals the given one: exactly, or without regard to case for a password stored
    // before exact comparison (CUserAccount::exactPassword). An empty password never matches:
    // an account without one cannot log in. Any thread.
    bool Authenticate(const QString& userName, const QString& password) const;

    // Replaces the list with the console's working list, in its order. Any thread; the caller
    // then calls SaveAccounts.
    void RebuildAccounts(const QList<CUserAccount>& workingList);

    QList<CUserAccount> Accounts() const;
    // True when an account is named `userName` (any letter case). Any thread.
    bool HasAccount(const QString& userName) const;
    // The account names, in list order.
    QStringList UserNames() const;
    int GetAccountCount() const;
    // The names of the accounts that have no password, in list order.
    QStringList AccountsWithoutPassword() const;

    // The account created when no list is stored: "admin", "Administrator", no password.
    static CUserAccount BuiltInAccount();
    enum class EStored { Missing, Read, Unreadable };
    // Reads the stored list as it is, with no side effect: Missing when nothing is stored,
    // Unreadable (and `accounts` empty) when the value reaches 4096 bytes or cannot be decoded
    // whole. `imageSize`, when given, receives the stored value's size. The accounts named in
    // "ExactPasswords" come with exactPassword set.
    static EStored ReadStoredAccounts(const CSettingsStore& store, QList<CUserAccount>* accounts,
                                      int* imageSize = nullptr);
    // The stored form of a list; it is stored only when shorter than 4096 bytes.
    static QByteArray EncodeAccounts(const QList<CUserAccount>& accounts);
    // Stores the names of the accounts with exactPassword set; false when the store refused.
    static bool WriteExactPasswords(CSettingsStore& store, const QList<CUserAccount>& accounts);

    // The ".eml" files directly in the accounts' mailbox folders (subfolders and other files
    // are not counted; a missing folder counts nothing): their number and their total size.
    qint64 CountStoredMessages() const;
    qint64 GetMailboxDiskUsage() const;

    // Creates the mailbox folder of `userName` (with its parents). False when the name is not
    // a safe folder name or the folder already existed or could not be made.
    bool CreateMailboxFolder(const QString& userName) const;

    // Deletes the ".eml" files of `userName`'s mailbox folder, then the folder. Other files
    // stay, and so does the folder then: false, with the system's text for the failure in
    // `error` (for a folder that is not empty, the system's "Directory not empty").
    bool RemoveMailbox(const QString& userName, QString* error) const;

private:
    CSettingsStore& m_store;
    std::function<QString()> m_mailFolder;
    mutable QMutex m_lock;
    QList<CUserAccount> m_accounts;
};
