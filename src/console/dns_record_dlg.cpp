/*
 * Shows the domain and server as editable CEntryDlg fields, and the login part of the stored entry
 * as read-only label rows that are hidden when the entry has no login.
 */
#include "console/dns_record_dlg.h"

#include <QFormLayout>
#include <QLabel>

CDnsRecordDlg::CDnsRecordDlg(QWidget* parent)
    : CEntryDlg({{"&Domain:", "domain"}, {"&Mail Server:", "mailServer"}}, parent)
{
    setObjectName(QStringLiteral("dnsRecordDlg"));
    const struct
    {
        const char* label;
        const char* objectName;
    } rows[] = {{"User:", "loginUser"}, {"Password:", "loginPassword"},
                {"Fingerprint:", "loginFingerprint"}};
    for (const auto& row : rows) {
        auto* value = new QLabel(this);
        value->setObjectName(QLatin1String(row.objectName));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* label = new QLabel(QLatin1String(row.label), this);
        Form()->addRow(label, value);
        m_login.append(value);
        m_loginLabels.append(label);
    }
    // Starting from an empty entry hides the login rows until SetEntry() gets one.
    SetEntry({}, QString());
}

void CDnsRecordDlg::SetEntry(const QStringList& columns, const QString& stored)
{
    CEntryDlg::SetEntry(columns, stored);
    // The login follows the server: "domain|server|user|password|fingerprint".
    const QStringList fields = stored.split(u'|');
    // For "a.org|mx.a.org|bob|secret|" the rows read bob, ****, and an empty fingerprint. For
    // "a.org|mx.a.org" all three are empty and the rows hide.
    QStringList shown{fields.value(2), fields.value(3).isEmpty() ? QString() : QStringLiteral("****"),
                      fields.value(4)};
    const bool hasLogin = !shown.join(QString()).isEmpty();
    for (int i = 0; i < m_login.size(); ++i) {
        m_login[i]->setText(shown[i]);
        // chopped(1) drops the label's trailing colon: "User:" gives "User".
        m_login[i]->setAccessibleName(m_loginLabels[i]->text().chopped(1));
        Form()->setRowVisible(m_login[i], hasLogin);
    }
}

QStringList CDnsRecordDlg::LoginShown() const
{
    QStringList shown;
    for (const QLabel* value : m_login)
        shown.append(value->text());
    return shown;
}
