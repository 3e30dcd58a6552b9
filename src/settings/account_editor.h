// The account operations of the settings interface: add, edit (full name, password, rename with
// the mailbox folder and "CatchAllAccount" following), and remove with or without the mail.
// Each reads the stored list afresh under the settings file's lock, applies the account rules,
// stores the list, and only then changes the folders and (with a running server) the accounts
// that logins are checked against.
//
// Thread use: the engine's (main) thread; CSettingsService owns it.
#pragma once

#include "accounts/user_account.h"
#include "settings/change_result.h"

#include <QList>
#include <QString>
#include <functional>

class CSettingsStore;
class IServerControl;

class CAccountEditor
{
public:
    // `mailFolder` gives the mail folder in use; `effect` the text a stored change returns.
    CAccountEditor(CSettingsStore& store, IServerControl* server,
                   std::function<QString()> mailFolder, std::function<QString()> effect);

    // The stored accounts; the built-in account when none are stored. `problem`, when given,
    // says when the stored list could not be read (the list is then empty).
    QList<CUserAccount> Accounts(QString* problem = nullptr) const;

    // The messages in the mailbox folder a new account named `userName` would get: mail left
    // by an earlier account of that name (0 when there is no such folder).
    qint64 LeftOverMessages(const QString& userName) const;
    // Adds the account. Its mailbox folder may exist already (an earlier account's, kept when
    // it was removed): the account then has that mail, and the answer says so; `startEmpty`
    // moves the old folder aside first (it is kept as "NAME.old-YYYYMMDD-hhmmss").
    SChangeResult Add(const CUserAccount& account, bool startEmpty = false);
    // Changes the account named `userName` (without regard to case) to `changed`: a new name
    // renames it (not the admin account), and the password must not be empty.
    SChangeResult Edit(const QString& userName, const CUserAccount& changed);
    SChangeResult SetPassword(const QString& userName, const QString& password);
    SChangeResult Remove(const QString& userName, bool deleteMail);

private:
    // Reads the stored accounts afresh under the settings file's lock, lets `change` edit them
    // (a text it returns refuses the change, and nothing is stored), stores them, calls
    // `afterStore` (when given) with whether that worked while the lock is still held, and
    // then publishes them. The answer's text is empty when the change was stored.
    SChangeResult ChangeAccounts(const std::function<QString(QList<CUserAccount>&)>& change,
                                 const std::function<void(bool stored)>& afterStore = {});
    // Stores `accounts` (under the lock the caller holds); empty text or the reason.
    QString Store(const QList<CUserAccount>& accounts) const;
    void Publish(const QList<CUserAccount>& accounts) const;
    // Makes the mailbox folder; when root makes it, it goes to the mail folder's owner so that
    // a server running as that user can deliver into it. Empty text or the reason.
    QString MakeMailbox(const QString& userName) const;
    // Moves the mailbox folder of `from` to the name `to`; empty text or the reason.
    QString MoveMailbox(const QString& from, const QString& to) const;

    CSettingsStore& m_store;
    IServerControl* m_server;
    std::function<QString()> m_mailFolder;
    std::function<QString()> m_effect;
};

// The index of the account named `userName` (an exact match first, then without regard to
// case), or -1.
qsizetype FindAccount(const QList<CUserAccount>& accounts, const QString& userName);
