// The list archive decoders on any stored image: the string lists (blocked senders, domains,
// rules, the IP filter) and the user account list, each also through the settings store's INI
// backend as the server keeps them.
//
// Properties: an image that decodes is encoded and decoded again to the same lists, and saved
// and loaded through the store to the same lists; an account list read at start-up creates
// mailbox folders only directly under the mail folder, one for each account with a usable
// folder name, never anywhere else.
#include "fuzz_support.h"

#include "accounts/account_store.h"
#include "accounts/mail_folders.h"
#include "base/list_archive.h"
#include "base/setting_keys.h"
#include "base/settings_store.h"

#include <QDir>

namespace {

QString Join(const QStringList& list)
{
    return Escaped(list.join(QStringLiteral("|")).toUtf8());
}

void CheckStringArray(const QByteArray& image, const QString& iniPath)
{
    QStringList decoded;
    if (!DecodeStringArray(image, &decoded))
        return;
    QStringList again;
    FUZZ_CHECK(DecodeStringArray(EncodeStringArray(decoded), &again) && again == decoded,
               Join(decoded) + QStringLiteral(" came back as ") + Join(again));

    CSettingsStore store(iniPath);
    store.SetErrorSink([](const QString&) {});
    const Keys::ListKey& key = Keys::kLocalDomains;
    if (!store.SaveStringArray(key.section, key.entry, key.sizeLimit, decoded))
        return;   // too large once encoded again (texts that were not UTF-8 grow)
    QStringList loaded;
    FUZZ_CHECK(store.LoadStringArray(key.section, key.entry, key.sizeLimit, &loaded)
                   && loaded == decoded,
               Join(decoded) + QStringLiteral(" loaded as ") + Join(loaded));
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                      | QDir::System,
                                  QDir::Name);
}

void CheckAccounts(const QByteArray& image, const CFuzzFolder& folder)
{
    // The mail folder sits two levels down, so that a folder made above it shows.
    const QString iniPath = folder.File(QStringLiteral("accounts.ini"));
    const QString outer = folder.File(QStringLiteral("outer"));
    const QString mail = outer + QStringLiteral("/inner/mail/");
    CSettingsStore store(iniPath);
    store.SetErrorSink([](const QString&) {});
    const Keys::ListKey& key = Keys::kUserAccounts;
    if (!store.WriteProfileBinary(key.section, key.entry, image))
        return;

    CAccountStore accounts(store, [&] { return mail; });
    const bool loaded = accounts.LoadAccounts();
    const QList<CUserAccount> list = accounts.Accounts();

    FUZZ_CHECK(Entries(outer) == QStringList{QStringLiteral("inner")}
                   && Entries(outer + QStringLiteral("/inner")) == QStringList{QStringLiteral("mail")},
               QStringLiteral("a folder beside the mail folder: ") + Entries(outer).join(u' ') + u' '
                   + Entries(outer + QStringLiteral("/inner")).join(u' '));
    for (const QString& name : Entries(mail)) {
        bool owned = false;
        for (const CUserAccount& account : list) {
            owned = owned || (IsSafeMailboxName(account.userName)
                              && account.userName.compare(name, Qt::CaseInsensitive) == 0);
        }
        FUZZ_CHECK(owned, QStringLiteral("folder \"%1\" belongs to no account").arg(Escaped(name.toUtf8())));
    }
    if (!loaded || !accounts.SaveAccounts())
        return;

    CAccountStore again(store, [&] { return mail; });
    FUZZ_CHECK(again.LoadAccounts() && again.Accounts() == list,
               QStringLiteral("%1 accounts saved, %2 loaded").arg(list.size()).arg(again.Accounts().size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // The stored lists stay below 8192 bytes; larger images are refused before decoding.
    if (size >= 8192)
        return 0;
    const QByteArray image(reinterpret_cast<const char*>(bytes), qsizetype(size));
    CFuzzFolder folder;
    CheckStringArray(image, folder.File(QStringLiteral("lists.ini")));
    CheckAccounts(image, folder);
    return 0;
}
