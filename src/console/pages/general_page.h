// The General configuration page: the two ports, the mail folder, starting the server with the
// program, the server id, and the log file's level and folder with "&View..." and "&Clear".
// Main thread only.
#pragma once

#include "console/pages/config_page.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CGeneralPage : public CConfigPage
{
    Q_OBJECT
public:
    explicit CGeneralPage(CSettingsService& settings, QWidget* parent = nullptr);

    QLineEdit* Pop3Port() const { return m_pop3Port; }
    QLineEdit* SmtpPort() const { return m_smtpPort; }
    QLineEdit* MailFolder() const { return m_mailFolder; }
    QLineEdit* LogPath() const { return m_logPath; }
    QComboBox* LogLevel() const { return m_logLevel; }

    // The folder choosers of the two "..." buttons.
    void BrowseMailFolder();
    void BrowseLogFolder();

private:
    QLineEdit* m_pop3Port = nullptr;
    QLineEdit* m_smtpPort = nullptr;
    QLineEdit* m_mailFolder = nullptr;
    QCheckBox* m_autoStart = nullptr;
    QLineEdit* m_serverId = nullptr;
    QComboBox* m_logLevel = nullptr;
    QLineEdit* m_logPath = nullptr;
};
