// The Web configuration page: the web service's ports (client set-up documents, the MTA-STS
// policy, the ACME challenges), the MTA-STS mode, and the ACME authority the server gets its
// certificate from. Main thread only.
#pragma once

#include "console/pages/config_page.h"

class QLineEdit;

class CWebPage : public CConfigPage
{
    Q_OBJECT
public:
    explicit CWebPage(CSettingsService& settings, QWidget* parent = nullptr);

    QLineEdit* HttpPort() const { return m_httpPort; }
    QLineEdit* HttpsPort() const { return m_httpsPort; }
    QLineEdit* MtaStsMode() const { return m_mtaStsMode; }
    QLineEdit* AcmeDirectory() const { return m_acmeDirectory; }
    QLineEdit* AcmeEmail() const { return m_acmeEmail; }
    QLineEdit* AcmeTrustFile() const { return m_acmeTrustFile; }

private:
    QLineEdit* m_httpPort = nullptr;
    QLineEdit* m_httpsPort = nullptr;
    QLineEdit* m_mtaStsMode = nullptr;
    QLineEdit* m_acmeDirectory = nullptr;
    QLineEdit* m_acmeEmail = nullptr;
    QLineEdit* m_acmeTrustFile = nullptr;
};
