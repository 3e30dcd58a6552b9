/*
 * Lays out the Mail Checks page in two groups, one for which mail is checked and one for spam.
 * Each text field has a wrapped note under it that explains the field's format. The fields and
 * check boxes are bound to their settings, so the base page applies a field when its editing
 * finishes and a box when it is toggled. Load then shows the stored values.
 */
#include "console/pages/mail_checks_page.h"

#include "base/setting_keys.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace {
QLabel* Note(const QString& text, QWidget* parent)
{
    // The note wraps, so a long explanation keeps to the group's width instead of widening the
    // page.
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    return note;
}

QLineEdit* Field(QWidget* parent, const char* objectName, const QString& placeholder)
{
    // The placeholder says what an empty field means, such as "(none: every client is checked)"
    // for the trusted networks.
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(objectName));
    field->setPlaceholderText(placeholder);
    return field;
}
} // namespace

CMailChecksPage::CMailChecksPage(CSettingsService& settings, QWidget* parent)
    : CConfigPage(settings, parent)
{
    setObjectName(QStringLiteral("mailChecksPage"));

    auto* who = new QGroupBox(QStringLiteral("Checked Mail"), this);
    auto* whoGrid = new QGridLayout(who);
    m_trustedNetworks = Field(who, "trustedNetworks", QStringLiteral("(none: every client is checked)"));
    whoGrid->addWidget(Label(QStringLiteral("&Trusted networks:"), m_trustedNetworks), 0, 0);
    whoGrid->addWidget(m_trustedNetworks, 0, 1);
    whoGrid->addWidget(Note(QStringLiteral("Addresses and ranges such as 192.168.1.0/24, separated by commas. "
                                           "Mail from these networks and from clients that log in is never "
                                           "checked; all other mail gets SPF, DKIM and DMARC checks."), who),
                       1, 0, 1, 2);
    m_deferOnDnsError = new QCheckBox(QStringLiteral("&Defer mail (451) when the DNS does not answer"), who);
    m_deferOnDnsError->setObjectName(QStringLiteral("deferOnDnsError"));
    whoGrid->addWidget(m_deferOnDnsError, 2, 0, 1, 2);
    // Column 1 takes the spare width, so the fields grow with the window and the labels keep their
    // size.
    whoGrid->setColumnStretch(1, 1);

    auto* spam = new QGroupBox(QStringLiteral("Spam"), this);
    auto* spamGrid = new QGridLayout(spam);
    m_blockLists = Field(spam, "dnsBlockLists", QStringLiteral("(none)"));
    spamGrid->addWidget(Label(QStringLiteral("DNS &block lists:"), m_blockLists), 0, 0);
    spamGrid->addWidget(m_blockLists, 0, 1);
    spamGrid->addWidget(Note(QStringLiteral("Zones separated by commas, such as zen.spamhaus.org. Most lists are "
                                            "free only for small, non-commercial use and not through public "
                                            "DNS servers: read their terms."), spam),
                        1, 0, 1, 2);
    m_greylisting = new QCheckBox(QStringLiteral("&Greylisting: the first try of a new sender waits five minutes"), spam);
    m_greylisting->setObjectName(QStringLiteral("greylisting"));
    spamGrid->addWidget(m_greylisting, 2, 0, 1, 2);
    m_rspamdUrl = Field(spam, "rspamdUrl", QStringLiteral("(off)"));
    spamGrid->addWidget(Label(QStringLiteral("&Spam filter (rspamd):"), m_rspamdUrl), 3, 0);
    spamGrid->addWidget(m_rspamdUrl, 3, 1);
    spamGrid->addWidget(Note(QStringLiteral("The address of rspamd, such as http://127.0.0.1:11333. Spam goes "
                                            "into the recipient's Junk folder or is refused, as rspamd says."), spam),
                        4, 0, 1, 2);
    spamGrid->setColumnStretch(1, 1);

    // Both groups keep their natural height, and the stretch added after them takes the rest of
    // the page.
    AddSection(who);
    AddSection(spam);
    AddStretch();

    // The bindings come after the layout, so Label has already given each field its accessible
    // name. A refusal's message uses that name.
    BindEdit(m_trustedNetworks, Keys::kTrustedNetworks);
    BindFlag(m_deferOnDnsError, Keys::kDeferOnDnsError);
    BindEdit(m_blockLists, Keys::kDnsBlockLists);
    BindFlag(m_greylisting, Keys::kGreylisting);
    BindEdit(m_rspamdUrl, Keys::kRspamdUrl);
    Load();
}
