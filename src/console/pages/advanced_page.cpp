/*
 * Lays out the Server and SMTP groups and binds the four number fields and two check boxes through
 * the page's binding helpers. It handles the catch-all combo and the blocked-senders list itself.
 * The catch-all list is rebuilt when the accounts change, when the catch-all setting changes, on
 * Load and whenever the page is shown. Choosing an item stores it through Change, and a refusal
 * rebuilds the list.
 */
#include "console/pages/advanced_page.h"

#include "console/dialogs/entry_dialogs.h"
#include "console/entry_list.h"
#include "base/setting_keys.h"
#include "settings/settings_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

CAdvancedPage::CAdvancedPage(CSettingsService& settings, QWidget* parent) : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("advancedPage"));

    auto* server = new QGroupBox(QStringLiteral("Server"), this);
    auto* grid = new QGridLayout(server);
    m_connections = new QLineEdit(server);
    m_connections->setObjectName(QStringLiteral("connectionsLimit"));
    m_timeout = new QLineEdit(server);
    m_timeout->setObjectName(QStringLiteral("timeout"));
    auto* perAddress = new QLineEdit(server);
    perAddress->setObjectName(QStringLiteral("maxConnectionsPerAddress"));
    auto* handshake = new QLineEdit(server);
    handshake->setObjectName(QStringLiteral("tlsHandshakeTimeout"));
    // Each field is sized for seven zeros in its own font plus 16 pixels for frame and margins, as
    // NumberEdit does with its digit count.
    for (QLineEdit* edit : {m_connections, m_timeout, perAddress, handshake})
        edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    grid->addWidget(Label(QStringLiteral("Max. connections:"), m_connections), 0, 0);
    grid->addWidget(m_connections, 0, 1, Qt::AlignLeft);
    // The value is seconds of inactivity, whatever the label once said.
    grid->addWidget(Label(QStringLiteral("Timeout (secs):"), m_timeout), 1, 0);
    grid->addWidget(m_timeout, 1, 1, Qt::AlignLeft);
    // 0: no cap for one address.
    grid->addWidget(Label(QStringLiteral("Max. connections per address:"), perAddress), 2, 0);
    grid->addWidget(perAddress, 2, 1, Qt::AlignLeft);
    grid->addWidget(Label(QStringLiteral("TLS handshake timeout (secs):"), handshake), 3, 0);
    grid->addWidget(handshake, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);

    auto* smtp = new QGroupBox(QStringLiteral("SMTP"), this);
    auto* column = new QGridLayout(smtp);
    auto* authLocal = new QCheckBox(QStringLiteral("Authentication required for local recipients."), smtp);
    authLocal->setObjectName(QStringLiteral("authLocal"));
    auto* authRemote = new QCheckBox(QStringLiteral("Authentication required for non-local recipients."), smtp);
    authRemote->setObjectName(QStringLiteral("authRemote"));
    m_catchAll = new QComboBox(smtp);
    m_catchAll->setObjectName(QStringLiteral("catchAllAccount"));
    m_catchAll->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_blocked = new CEntryList(*this, EList::BlockedSenders, {QStringLiteral("Email Address")},
                               QStringLiteral("Block mail from"));
    // Reparented into the SMTP group so it lays out there; the page passed to the constructor
    // still shows the answers.
    m_blocked->setParent(smtp);
    m_blocked->setObjectName(QStringLiteral("blockedSenders"));
    // A fresh email-address editor is made each time Add or Edit runs; the two texts are the
    // captions for adding and for editing.
    m_blocked->SetEditor([](QWidget* parent) { return std::make_unique<CEmailAddressDlg>(parent); },
                         QStringLiteral("Add Email Address"), QStringLiteral("Email Address"));
    column->addWidget(authLocal, 0, 0, 1, 2);
    column->addWidget(authRemote, 1, 0, 1, 2);
    column->addWidget(Label(QStringLiteral("Catch All Account:"), m_catchAll), 2, 0);
    column->addWidget(m_catchAll, 2, 1, Qt::AlignLeft);
    auto* blockedLabel = new QLabel(QStringLiteral("Block mail from:"), smtp);
    // The label is buddied to the inner tree rather than to the CEntryList wrapper.
    blockedLabel->setBuddy(m_blocked->List());
    column->addWidget(blockedLabel, 3, 0, 1, 2);
    column->addWidget(m_blocked, 4, 0, 1, 2);
    column->setColumnStretch(1, 1);
    // Row 4 takes the group's spare height. AddSection below gives the SMTP group a stretch of 1,
    // so the blocked list grows with the page.
    column->setRowStretch(4, 1);

    AddSection(server);
    // AddSection inserts before the answer line, so the sections stack above it in call order.
    AddSection(smtp, 1);

    BindEdit(m_connections, Keys::kConnectionsLimit);
    BindEdit(m_timeout, Keys::kTimeout);
    BindEdit(perAddress, Keys::kMaxConnectionsPerAddress);
    BindEdit(handshake, Keys::kTlsHandshakeTimeout);
    BindFlag(authLocal, Keys::kAuthLocal);
    BindFlag(authRemote, Keys::kAuthRemote);
    // activated fires only on a user's choice, not on the setCurrentIndex in FillCatchAll, so
    // refilling the list never stores anything.
    connect(m_catchAll, &QComboBox::activated, this, &CAdvancedPage::CatchAllChosen);
    connect(&settings, &CSettingsService::AccountsChanged, this, &CAdvancedPage::FillCatchAll);
    // The catch-all is no binding, because its value is a name rather than an index. Its changes
    // are therefore picked out here by name, case-insensitively, as ShowSetting matches names.
    connect(&settings, &CSettingsService::ValueChanged, this, [this](const QString& name) {
        if (name.compare(Keys::kCatchAllAccount, Qt::CaseInsensitive) == 0)
            FillCatchAll();
    });
    // Load runs after every binding exists, so each control starts with its stored value.
    Load();
}

void CAdvancedPage::Load()
{
    // The base Load fills only the bound controls; the blocked list and the catch-all combo are
    // filled here separately.
    CConfigPage::Load();
    m_blocked->Load();
    FillCatchAll();
}

void CAdvancedPage::showEvent(QShowEvent* event)
{
    // Accounts change on the User Accounts view and in larkspanctl: the list is made afresh
    // each time the page comes to view.
    FillCatchAll();
    CConfigPage::showEvent(event);
}

void CAdvancedPage::FillCatchAll()
{
    QString problem;
    // A non-empty problem means the accounts could not be read.
    const QList<CUserAccount> accounts = Settings().Accounts(&problem);
    // An account list that cannot be read leaves the list as it is.
    if (!problem.isEmpty())
        return;
    const QString stored = Settings().Value(*FindSetting(Keys::kCatchAllAccount));
    m_catchAll->clear();
    // Example: accounts ann and Bob with bob stored select Bob at index 1, because the match
    // ignores case and the first match wins. With carl stored, "carl (no such account)" is
    // appended at index 2 with an invalid QVariant and selected.
    int selected = -1;
    for (const CUserAccount& account : accounts) {
        m_catchAll->addItem(account.userName, account.userName);
        if (selected < 0 && account.userName.compare(stored, Qt::CaseInsensitive) == 0)
            selected = m_catchAll->count() - 1;
    }
    if (selected < 0) {
        // Shown, not chosen: picking it stores nothing.
        m_catchAll->addItem(QStringLiteral("%1 (no such account)").arg(stored), QVariant());
        selected = m_catchAll->count() - 1;
    }
    m_catchAll->setCurrentIndex(selected);
}

void CAdvancedPage::CatchAllChosen(int index)
{
    // The placeholder item carries an invalid QVariant, so picking it returns here before Change.
    const QVariant name = m_catchAll->itemData(index);
    if (!name.isValid())
        return;
    // Change's own ShowSetting finds no binding for the catch-all, so after a refusal the combo
    // would keep the picked name. Refilling it puts the stored one back.
    if (!Change(Keys::kCatchAllAccount, name.toString()))
        FillCatchAll();
}
