/*
 * Lays out the General page in two groups, General and Logging. Each control is bound to its
 * setting, so the base page applies it and shows it again. The log buttons become commands for the
 * main window. The two browse buttons open folder choosers; the chosen folder is written into the
 * field and handed to the settings at once, without waiting for editing to finish. Load runs last,
 * after every binding exists, so that each control starts with the stored value.
 */
#include "console/pages/general_page.h"

#include "console/command_ids.h"
#include "console/prompt.h"
#include "base/setting_keys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CGeneralPage::CGeneralPage(CSettingsService& settings, QWidget* parent) : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("generalPage"));

    auto* general = new QGroupBox(QStringLiteral("General"), this);
    auto* grid = new QGridLayout(general);
    m_pop3Port = NumberEdit(general, "pop3Port");
    m_smtpPort = NumberEdit(general, "smtpPort");
    m_mailFolder = new QLineEdit(general);
    m_mailFolder->setObjectName(QStringLiteral("mailFolder"));
    auto* browseMail = BrowseButton(general, "browseMailFolder", QStringLiteral("Browse for the mail folder"));
    m_autoStart = new QCheckBox(QStringLiteral("&Automatically activate server at startup"), general);
    m_autoStart->setObjectName(QStringLiteral("autoStart"));
    m_serverId = new QLineEdit(general);
    m_serverId->setObjectName(QStringLiteral("serverId"));
    grid->addWidget(Label(QStringLiteral("&POP3 Port:"), m_pop3Port), 0, 0);
    grid->addWidget(m_pop3Port, 0, 1, Qt::AlignLeft);
    grid->addWidget(Label(QStringLiteral("&SMTP Port:"), m_smtpPort), 1, 0);
    grid->addWidget(m_smtpPort, 1, 1, Qt::AlignLeft);
    grid->addWidget(Label(QStringLiteral("&Mail Folder:"), m_mailFolder), 2, 0);
    grid->addWidget(m_mailFolder, 2, 1);
    grid->addWidget(browseMail, 2, 2);
    grid->addWidget(m_autoStart, 3, 1, 1, 2);
    grid->addWidget(Label(QStringLiteral("Server &ID:"), m_serverId), 4, 0);
    grid->addWidget(m_serverId, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* logging = new QGroupBox(QStringLiteral("Logging"), this);
    auto* logGrid = new QGridLayout(logging);
    m_logLevel = new QComboBox(logging);
    m_logLevel->setObjectName(QStringLiteral("logLevel"));
    // The order of the items is the stored log level, because BindChoice stores the index: 0 is
    // None, 3 is Debug. Reordering them would change what every stored level means.
    m_logLevel->addItems({QStringLiteral("None"), QStringLiteral("Error"), QStringLiteral("Trace"),
                          QStringLiteral("Debug")});
    m_logPath = new QLineEdit(logging);
    m_logPath->setObjectName(QStringLiteral("logPath"));
    auto* browseLog = BrowseButton(logging, "browseLogFolder", QStringLiteral("Browse for the log folder"));
    auto* view = new QPushButton(QStringLiteral("&View..."), logging);
    view->setObjectName(QStringLiteral("viewLogFile"));
    auto* clear = new QPushButton(QStringLiteral("&Clear"), logging);
    clear->setObjectName(QStringLiteral("clearLogFile"));
    logGrid->addWidget(Label(QStringLiteral("&Log Level:"), m_logLevel), 0, 0);
    logGrid->addWidget(m_logLevel, 0, 1, Qt::AlignLeft);
    logGrid->addWidget(Label(QStringLiteral("Log &Path:"), m_logPath), 1, 0);
    logGrid->addWidget(m_logPath, 1, 1);
    logGrid->addWidget(browseLog, 1, 2);
    auto* logButtons = new QHBoxLayout();
    logButtons->addWidget(view);
    logButtons->addWidget(clear);
    logButtons->addStretch(1);
    logGrid->addLayout(logButtons, 2, 1, 1, 2);
    logGrid->setColumnStretch(1, 1);

    // The fields of both groups start at one line.
    int labelWidth = 0;
    // Every label of the page is measured, and the widest sets the first column's minimum in both
    // grids. A field then starts at the same x in General and in Logging, whichever group holds
    // the longest label.
    for (QLabel* label : findChildren<QLabel*>())
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    grid->setColumnMinimumWidth(0, labelWidth);
    logGrid->setColumnMinimumWidth(0, labelWidth);

    AddSection(general);
    AddSection(logging);
    AddStretch();

    BindEdit(m_pop3Port, Keys::kPort);
    BindEdit(m_smtpPort, Keys::kSmtpPort);
    BindEdit(m_mailFolder, Keys::kMailFolder);
    BindFlag(m_autoStart, Keys::kAutoStart);
    BindEdit(m_serverId, Keys::kServerId);
    BindChoice(m_logLevel, Keys::kLogLevel);
    BindEdit(m_logPath, Keys::kLogPath);
    connect(browseMail, &QPushButton::clicked, this, &CGeneralPage::BrowseMailFolder);
    connect(browseLog, &QPushButton::clicked, this, &CGeneralPage::BrowseLogFolder);
    // The page neither views nor clears the log itself. It only emits the command id, and the main
    // window acts on it.
    connect(view, &QPushButton::clicked, this, [this] { emit CommandRequested(kCmdViewLogFile); });
    connect(clear, &QPushButton::clicked, this, [this] { emit CommandRequested(kCmdClearLogFile); });
    // With auto-default off, neither button becomes the default button that Enter would press
    // while it has the focus.
    for (QPushButton* button : {view, clear})
        button->setAutoDefault(false);
    Load();
}

void CGeneralPage::BrowseMailFolder()
{
    // An empty answer means the chooser was cancelled, and both the field and the setting stay as
    // they were.
    const QString folder = CPrompt::MailFolder(this, QStringLiteral("Select a directory:"), m_mailFolder->text());
    if (folder.isEmpty())
        return;
    // The field is set before Change. On a refusal the base page puts the stored value back in the
    // field, so the chosen folder does not stay shown.
    m_mailFolder->setText(folder);
    Change(Keys::kMailFolder, folder);
}

void CGeneralPage::BrowseLogFolder()
{
    const QString folder = CPrompt::Directory(this, QStringLiteral("Select a directory for the log file:"),
                                              m_logPath->text());
    if (folder.isEmpty())
        return;
    // The log path is normalised before it is shown and stored: "C:/logs/./x/" becomes
    // "C:/logs/x". The mail folder is stored exactly as its chooser returned it.
    m_logPath->setText(QDir::cleanPath(folder));
    Change(Keys::kLogPath, m_logPath->text());
}
