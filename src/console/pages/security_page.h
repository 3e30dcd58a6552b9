// The Security configuration page: the implicit TLS ports, the certificate and key files, logins
// only over TLS, the largest message taken, and, read-only, the certificate the running server
// gives new sessions with its fingerprints, for mail programs that pin a self-signed one.
// Main thread only.
#pragma once

#include "console/pages/config_page.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CSecurityPage : public CConfigPage
{
    Q_OBJECT
public:
    explicit CSecurityPage(CSettingsService& settings, QWidget* parent = nullptr);

    QLineEdit* SmtpsPort() const { return m_smtpsPort; }
    QLineEdit* Pop3sPort() const { return m_pop3sPort; }
    QLineEdit* ImapsPort() const { return m_imapsPort; }
    QLineEdit* Certificate() const { return m_certificate; }
    QLineEdit* PrivateKey() const { return m_privateKey; }
    QCheckBox* AuthRequiresTls() const { return m_authRequiresTls; }
    QLineEdit* MaxMessageSize() const { return m_maxMessageSize; }
    // The certificate in use, as shown.
    QLineEdit* CertificateHost() const { return m_host; }
    QPlainTextEdit* Sha256() const { return m_sha256; }
    QLineEdit* Md5() const { return m_md5; }
    // Where the certificate comes from, its names, issuer and expiry, and the ACME renewal.
    QLineEdit* CertificateSource() const { return m_source; }
    QPushButton* RenewButton() const { return m_renew; }

    // The file choosers of the two "..." buttons.
    void BrowseCertificate();
    void BrowsePrivateKey();
    // Shows the certificate the server uses now.
    void ShowCertificate();

private:
    void Browse(QLineEdit* edit, const QString& name, const QString& caption);

    QLineEdit* m_smtpsPort = nullptr;
    QLineEdit* m_pop3sPort = nullptr;
    QLineEdit* m_imapsPort = nullptr;
    QLineEdit* m_certificate = nullptr;
    QLineEdit* m_privateKey = nullptr;
    QCheckBox* m_authRequiresTls = nullptr;
    QLineEdit* m_maxMessageSize = nullptr;
    QLineEdit* m_host = nullptr;
    QPlainTextEdit* m_sha256 = nullptr;
    QLineEdit* m_md5 = nullptr;
    QLabel* m_certificateNote = nullptr;
    QLineEdit* m_source = nullptr;
    QPushButton* m_renew = nullptr;
};
