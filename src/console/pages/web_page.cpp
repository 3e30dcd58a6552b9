/*
 * Builds the Web page from two group boxes: one for the web service's ports and MTA-STS mode, one
 * for the ACME authority. It then binds each of the six edits to its settings key and loads their
 * stored values. The helpers at the top make plain text fields and wrapping notes; the port fields
 * come from the base page's NumberEdit. Binding comes only after every widget exists, and Load
 * runs last so each field shows its stored value.
 */
#include "console/pages/web_page.h"

#include "base/setting_keys.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {
// Gives the field an object name, by which it can be found with findChild, and a placeholder that
// shows only while the field is empty.
QLineEdit* TextField(QWidget* parent, const char* objectName, const QString& placeholder)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(objectName));
    field->setPlaceholderText(placeholder);
    return field;
}

// Word wrap lets a long note break inside its grid column instead of widening the whole page.
QLabel* Note(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    return note;
}
} // namespace

CWebPage::CWebPage(CSettingsService& settings, QWidget* parent) : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("webPage"));

    auto* web = new QGroupBox(QStringLiteral("Web Service"), this);
    auto* grid = new QGridLayout(web);
    m_httpPort = NumberEdit(web, "httpPort");
    m_httpsPort = NumberEdit(web, "httpsPort");
    m_mtaStsMode = TextField(web, "mtaStsMode", QStringLiteral("testing"));
    // Column 0 holds the captions. Column 1 holds both ports in one row, each followed by its "(0
    // = off)" hint, and the stretch at the row's end keeps the fields to their own width.
    grid->addWidget(Label(QStringLiteral("&HTTP Port:"), m_httpPort), 0, 0);
    auto* ports = new QHBoxLayout();
    ports->addWidget(m_httpPort);
    ports->addWidget(new QLabel(QStringLiteral("(0 = off)"), web));
    ports->addSpacing(16);
    ports->addWidget(Label(QStringLiteral("HTTP&S Port:"), m_httpsPort));
    ports->addWidget(m_httpsPort);
    ports->addWidget(new QLabel(QStringLiteral("(0 = off)"), web));
    ports->addStretch(1);
    grid->addLayout(ports, 0, 1);
    grid->addWidget(Note(QStringLiteral("Mail programs set themselves up from here (autoconfig, "
                                        "autodiscover, /apple?email=...); 80 and 443 are the usual ports."),
                         web),
                    1, 1);
    grid->addWidget(Label(QStringLiteral("MTA-STS &mode:"), m_mtaStsMode), 2, 0);
    grid->addWidget(m_mtaStsMode, 2, 1);
    grid->addWidget(Note(QStringLiteral("\"testing\" or \"enforce\"."), web), 3, 1);
    // Only column 1 grows, so the captions keep their width when the page is resized.
    grid->setColumnStretch(1, 1);

    auto* acme = new QGroupBox(QStringLiteral("Certificate from an ACME Authority"), this);
    auto* acmeGrid = new QGridLayout(acme);
    m_acmeDirectory = TextField(acme, "acmeDirectory", QStringLiteral("(off)"));
    m_acmeEmail = TextField(acme, "acmeEmail", QString());
    m_acmeTrustFile = TextField(acme, "acmeTrustFile", QStringLiteral("(the system's authorities)"));
    acmeGrid->addWidget(Label(QStringLiteral("&Directory:"), m_acmeDirectory), 0, 0);
    acmeGrid->addWidget(m_acmeDirectory, 0, 1);
    acmeGrid->addWidget(Note(QStringLiteral("https://acme-v02.api.letsencrypt.org/directory for Let's "
                                            "Encrypt; needs the HTTP port reachable as 80 from outside."),
                             acme),
                        1, 1);
    acmeGrid->addWidget(Label(QStringLiteral("&E-mail:"), m_acmeEmail), 2, 0);
    acmeGrid->addWidget(m_acmeEmail, 2, 1);
    acmeGrid->addWidget(Label(QStringLiteral("&Trust file:"), m_acmeTrustFile), 3, 0);
    acmeGrid->addWidget(m_acmeTrustFile, 3, 1);
    acmeGrid->setColumnStretch(1, 1);

    // Sections appear in the order added, and the stretch after them keeps them at the top of the
    // page.
    AddSection(web);
    AddSection(acme);
    AddStretch();

    // Each field is bound to its own key before Load runs, so Load can fill all six.
    BindEdit(m_httpPort, Keys::kHttpPort);
    BindEdit(m_httpsPort, Keys::kHttpsPort);
    BindEdit(m_mtaStsMode, Keys::kMtaStsMode);
    BindEdit(m_acmeDirectory, Keys::kAcmeDirectory);
    BindEdit(m_acmeEmail, Keys::kAcmeEmail);
    BindEdit(m_acmeTrustFile, Keys::kAcmeTrustFile);
    Load();
}
