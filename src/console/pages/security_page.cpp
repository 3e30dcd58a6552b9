/*
 * Builds the Security page in three groups: the TLS ports with the certificate and key files, the
 * login and message-size limits, and a read-only view of the certificate in use. The editable
 * controls are bound to settings. The browse buttons choose a file and store its absolute path at
 * once. ShowCertificate fills the read-only view from the settings service; it runs once at
 * construction and again on every CertificateChanged signal. "Renew Now" asks the service for a
 * renewal, and the note says whether one started.
 */
#include "console/pages/security_page.h"

#include "console/prompt.h"
#include "base/setting_keys.h"
#include "settings/settings_service.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextOption>

namespace {
// A Qt file-dialog filter: two entries separated by ";;", the certificate and key extensions
// first, then every file.
const char kCertificateFilter[] = "PEM files (*.pem *.crt *.cer *.key);;All files (*)";

// A short explanation under or beside a control, in the page's text colour.
QLabel* Note(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    return note;
}

// The field is read-only but selectable, in the system's fixed-width font, so names and
// fingerprints can be copied but not edited.
QLineEdit* ReadOnlyField(QWidget* parent, const char* objectName)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(objectName));
    field->setReadOnly(true);
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return field;
}
} // namespace

CSecurityPage::CSecurityPage(CSettingsService& settings, QWidget* parent) : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("securityPage"));

    auto* tls = new QGroupBox(QStringLiteral("TLS"), this);
    auto* grid = new QGridLayout(tls);
    m_smtpsPort = NumberEdit(tls, "smtpsPort");
    m_pop3sPort = NumberEdit(tls, "pop3sPort");
    m_imapsPort = NumberEdit(tls, "imapsPort");
    m_certificate = new QLineEdit(tls);
    m_certificate->setObjectName(QStringLiteral("tlsCertificate"));
    // Empty: the certificate the server made for itself, as the field says while it is empty.
    m_certificate->setPlaceholderText(QStringLiteral("(self-signed, made beside the settings file)"));
    m_certificate->setToolTip(QStringLiteral("Both empty: the self-signed certificate the server made beside "
                                             "its settings file."));
    auto* browseCertificate = BrowseButton(tls, "browseCertificate", QStringLiteral("Browse for the certificate file"));
    m_privateKey = new QLineEdit(tls);
    m_privateKey->setObjectName(QStringLiteral("tlsPrivateKey"));
    // The key field reuses the certificate field's placeholder and tool tip, because both files
    // left empty mean the self-signed pair.
    m_privateKey->setPlaceholderText(m_certificate->placeholderText());
    m_privateKey->setToolTip(m_certificate->toolTip());
    auto* browseKey = BrowseButton(tls, "browsePrivateKey", QStringLiteral("Browse for the private key file"));
    // The three ports on one line, so that the page fits the window's height
    // (465 and 995 are the usual ones; the setup wizard proposes them).
    grid->addWidget(Label(QStringLiteral("S&MTPS Port:"), m_smtpsPort), 0, 0);
    auto* ports = new QHBoxLayout();
    ports->addWidget(m_smtpsPort);
    ports->addWidget(new QLabel(QStringLiteral("(0 = off)"), tls));
    ports->addSpacing(16);
    ports->addWidget(Label(QStringLiteral("P&OP3S Port:"), m_pop3sPort));
    ports->addWidget(m_pop3sPort);
    ports->addSpacing(16);
    ports->addWidget(Label(QStringLiteral("IM&APS Port:"), m_imapsPort));
    ports->addWidget(m_imapsPort);
    ports->addWidget(new QLabel(QStringLiteral("(0 = off)"), tls));
    ports->addStretch(1);
    grid->addLayout(ports, 0, 1);
    grid->addWidget(Label(QStringLiteral("&Certificate:"), m_certificate), 1, 0);
    grid->addWidget(m_certificate, 1, 1);
    grid->addWidget(browseCertificate, 1, 2);
    grid->addWidget(Label(QStringLiteral("Private &Key:"), m_privateKey), 2, 0);
    grid->addWidget(m_privateKey, 2, 1);
    grid->addWidget(browseKey, 2, 2);
    grid->setColumnStretch(1, 1);

    auto* logins = new QGroupBox(QStringLiteral("Logins and Messages"), this);
    auto* loginGrid = new QGridLayout(logins);
    m_authRequiresTls = new QCheckBox(QStringLiteral("&Logins only over TLS (AUTH, USER and PASS)"), logins);
    m_authRequiresTls->setObjectName(QStringLiteral("authRequiresTls"));
    // Eleven digits wide, enough for a byte count such as 10000000000 (10 GB).
    m_maxMessageSize = NumberEdit(logins, "maxMessageSize", 11);
    loginGrid->addWidget(m_authRequiresTls, 0, 0, 1, 3);
    loginGrid->addWidget(Note(QStringLiteral("Printers and scanners often send without TLS: leave this off "
                                             "while they log in to send."), logins),
                         1, 0, 1, 3);
    loginGrid->addWidget(Label(QStringLiteral("Max. message si&ze:"), m_maxMessageSize), 2, 0);
    loginGrid->addWidget(m_maxMessageSize, 2, 1, Qt::AlignLeft);
    loginGrid->addWidget(Note(QStringLiteral("bytes (0 = no limit)"), logins), 2, 2);
    // Here column 2, the "bytes" note, takes the spare width, so the size field keeps its fixed
    // width.
    loginGrid->setColumnStretch(2, 1);

    auto* inUse = new QGroupBox(QStringLiteral("Certificate in Use"), this);
    auto* useGrid = new QGridLayout(inUse);
    m_host = ReadOnlyField(inUse, "certificateHost");
    m_sha256 = new QPlainTextEdit(inUse);
    m_sha256->setObjectName(QStringLiteral("certificateSha256"));
    m_sha256->setReadOnly(true);
    // Tab moves the focus on instead of being typed into the text.
    m_sha256->setTabChangesFocus(true);
    m_sha256->setFont(m_host->font());
    // 95 characters without a space: broken anywhere, copied whole.
    m_sha256->setWordWrapMode(QTextOption::WrapAnywhere);
    // No scroll bars: the fixed height below is meant to show both lines whole.
    m_sha256->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sha256->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two lines: the frame as the style draws it, the document's margins and the lines.
    m_sha256->ensurePolished();
    const int frame = m_sha256->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_sha256);
    const QMargins margins = m_sha256->contentsMargins();
    // For instance, a 16-pixel line spacing, a 1-pixel frame, zero contents margins and a 4-pixel
    // document margin give 32 + 2 + 0 + 8 + 4 = 46 pixels.
    m_sha256->setFixedHeight(2 * QFontMetrics(m_sha256->font()).lineSpacing() + 2 * frame + margins.top()
                             + margins.bottom() + int(2 * m_sha256->document()->documentMargin()) + 4);
    m_md5 = ReadOnlyField(inUse, "certificateMd5");
    // The note starts empty. ShowCertificate and the renew button write into it.
    m_certificateNote = Note(QString(), inUse);
    m_certificateNote->setObjectName(QStringLiteral("certificateNote"));
    useGrid->addWidget(Label(QStringLiteral("Host name:"), m_host), 0, 0);
    useGrid->addWidget(m_host, 0, 1);
    useGrid->addWidget(Label(QStringLiteral("SHA-256:"), m_sha256), 1, 0, Qt::AlignTop);
    useGrid->addWidget(m_sha256, 1, 1);
    useGrid->addWidget(Label(QStringLiteral("MD5:"), m_md5), 2, 0);
    useGrid->addWidget(m_md5, 2, 1);
    useGrid->addWidget(m_certificateNote, 3, 1);
    // Where it comes from (self-signed, file, ACME), its names, issuer and expiry on one line,
    // and a renewal from the ACME authority at once.
    m_source = ReadOnlyField(inUse, "certificateSource");
    m_source->setAccessibleName(QStringLiteral("Certificate source, names, issuer and expiry"));
    useGrid->addWidget(Label(QStringLiteral("Source:"), m_source), 4, 0);
    m_renew = new QPushButton(QStringLiteral("Re&new Now"), inUse);
    m_renew->setObjectName(QStringLiteral("renewCertificate"));
    auto* sourceRow = new QHBoxLayout();
    sourceRow->addWidget(m_source, 1);
    sourceRow->addWidget(m_renew);
    useGrid->addLayout(sourceRow, 4, 1);
    useGrid->setColumnStretch(1, 1);
    // Spoken with what they are, not only the label's short form.
    m_sha256->setAccessibleName(QStringLiteral("SHA-256 fingerprint"));
    m_md5->setAccessibleName(QStringLiteral("MD5 fingerprint"));

    // The fields of the three groups start at one line.
    int labelWidth = 0;
    for (QLabel* label : findChildren<QLabel*>()) {
        // Only labels with a buddy are measured, so the notes and "(0 = off)" labels do not widen
        // the first column.
        if (label->buddy())
            labelWidth = std::max(labelWidth, label->sizeHint().width());
    }
    // Only the TLS and certificate grids get this minimum. The logins grid keeps its own first
    // column, whose check box and note span all three columns.
    for (QGridLayout* layout : {grid, useGrid})
        layout->setColumnMinimumWidth(0, labelWidth);

    AddSection(tls);
    AddSection(logins);
    AddSection(inUse);
    AddStretch();

    BindEdit(m_smtpsPort, Keys::kSmtpsPort);
    BindEdit(m_pop3sPort, Keys::kPop3sPort);
    BindEdit(m_imapsPort, Keys::kImapsPort);
    BindEdit(m_certificate, Keys::kTlsCertificate);
    BindEdit(m_privateKey, Keys::kTlsPrivateKey);
    BindFlag(m_authRequiresTls, Keys::kAuthRequiresTls);
    BindEdit(m_maxMessageSize, Keys::kMaxMessageSize);
    connect(browseCertificate, &QPushButton::clicked, this, &CSecurityPage::BrowseCertificate);
    connect(browseKey, &QPushButton::clicked, this, &CSecurityPage::BrowsePrivateKey);
    // The certificate view follows the service: each CertificateChanged signal reruns
    // ShowCertificate.
    connect(&settings, &CSettingsService::CertificateChanged, this, &CSecurityPage::ShowCertificate);
    connect(m_renew, &QPushButton::clicked, this, [this] {
        // RenewCertificate only says whether a renewal began. How it ends goes to the Server Log,
        // so the note points there either way.
        if (!Settings().RenewCertificate())
            m_certificateNote->setText(QStringLiteral("No renewal was started: the Server Log says why."));
        else
            m_certificateNote->setText(QStringLiteral("Renewal started: the Server Log says how it goes."));
    });
    // Load shows the bound settings. The certificate view is not bound, so it is filled
    // separately, from the service.
    Load();
    ShowCertificate();
}

void CSecurityPage::BrowseCertificate()
{
    Browse(m_certificate, Keys::kTlsCertificate, QStringLiteral("Select the certificate file:"));
}

void CSecurityPage::BrowsePrivateKey()
{
    Browse(m_privateKey, Keys::kTlsPrivateKey, QStringLiteral("Select the private key file:"));
}

void CSecurityPage::Browse(QLineEdit* edit, const QString& name, const QString& caption)
{
    // Starts where the other file of the pair is, when this one is not set yet.
    QString start = edit->text();
    // For example, with an empty key field and the certificate at /etc/mail/cert.pem, the chooser
    // opens in /etc/mail. With both fields empty it opens wherever the chooser defaults.
    if (start.isEmpty()) {
        const QString other = (edit == m_certificate ? m_privateKey : m_certificate)->text();
        start = other.isEmpty() ? QString() : QFileInfo(other).absolutePath();
    }
    const QString file = CPrompt::OpenFileName(this, caption, start, QLatin1String(kCertificateFilter));
    // An empty name means the chooser was cancelled, and nothing changes.
    if (file.isEmpty())
        return;
    // The file is stored as an absolute path. Change shows the answer, and a refusal puts the
    // stored value back in the field.
    edit->setText(QFileInfo(file).absoluteFilePath());
    Change(name, edit->text());
}

void CSecurityPage::ShowCertificate()
{
    const SCertificateStatus status = Settings().CertificateStatus();
    // When the certificate cannot be read, only its source is shown. Otherwise the source, the
    // names joined by commas, the issuer and the expiry date as yyyy-MM-dd share one line.
    m_source->setText(status.readable
                          ? QStringLiteral("%1: %2, issued by %3, expires %4")
                                .arg(status.SourceText(), status.names.join(QStringLiteral(", ")),
                                     status.issuer, status.notAfter.toString(QStringLiteral("yyyy-MM-dd")))
                          : status.SourceText());
    // The cursor goes to the start, so a line longer than the field shows its beginning rather
    // than its end.
    m_source->setCursorPosition(0);
    // A renewal is offered only with a running server and a non-empty ACME directory setting.
    m_renew->setEnabled(Settings().Server() != nullptr
                        && !Settings().Value(*FindSetting(Keys::kAcmeDirectory)).isEmpty());
    STlsCertificateInfo info;
    // Without a loaded certificate all three fields are emptied, so fingerprints of an earlier
    // certificate do not stay shown.
    if (!Settings().CertificateInUse(&info)) {
        m_host->clear();
        m_sha256->clear();
        m_md5->clear();
        m_certificateNote->setText(QStringLiteral("No certificate is loaded: the server loads it when it starts."));
        return;
    }
    m_host->setText(info.host);
    m_host->setCursorPosition(0);
    m_sha256->setPlainText(info.sha256);
    m_md5->setText(info.md5);
    m_md5->setCursorPosition(0);
    m_certificateNote->setText(QStringLiteral("For msmtp's tls_fingerprint and fetchmail's sslfingerprint."));
}
