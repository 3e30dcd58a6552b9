/*
 * Builds the IP filter entry dialog: a description, a start address with a range box beside it,
 * and an end address row that is shown only while the box is ticked. Both address fields share a
 * validator that admits digits, dots and asterisks. SetEntry loads an entry and the getters read
 * it back; End gives the end field's text only when the box is ticked.
 */
#include "console/dialogs/ip_address_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace {
// Lets through what an address may hold: digits, "." and "*". White space is dropped, so that
// an address copied with blanks around it pastes. The form (four parts of 0 to 255) is not
// enforced while typing: a refused dot or digit would leave another address in the field
// ("1.2.3.4.5" would read "1.2.3.45"), so what was typed stays and the settings interface says
// what is wrong with it when the dialog is confirmed.
class CAddressValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override
    {
        // Walks backwards so that removing a character does not shift the ones still to visit;
        // each blank before the cursor moves it back one, so " 1.2" with the cursor at 4 becomes
        // "1.2" with the cursor at 3.
        for (qsizetype i = input.size() - 1; i >= 0; --i) {
            if (input[i].isSpace()) {
                input.remove(i, 1);
                if (i < position)
                    --position;
            }
        }
        for (QChar c : input) {
            // Any other character refuses the whole edit, and the field stays as it was.
            if (!(c >= u'0' && c <= u'9') && c != u'.' && c != u'*')
                return Invalid;
        }
        const QStringList parts = input.split(u'.');
        return parts.size() == 4 && !parts.contains(QString()) ? Acceptable : Intermediate;
    }
};

QLineEdit* AddressEdit(QWidget* parent, const QString& name, const QString& objectName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(name);
    edit->setValidator(new CAddressValidator(edit));
    edit->setPlaceholderText(QStringLiteral("0.0.0.0"));
    // Room for the longest address in the edit's own font.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("888.888.888.888")) + 24);
    return edit;
}
} // namespace

CIpAddressDlg::CIpAddressDlg(QWidget* parent, const QString& caption) : QDialog(parent)
{
    setObjectName(QStringLiteral("ipAddressDialog"));
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Add IP address") : caption);
    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("ipDescription"));
    m_description->setAccessibleName(QStringLiteral("Description"));
    m_description->setMinimumWidth(240);
    auto* descriptionLabel = new QLabel(QStringLiteral("&Description:"), this);
    descriptionLabel->setBuddy(m_description);
    grid->addWidget(descriptionLabel, 0, 0);
    grid->addWidget(m_description, 0, 1, 1, 2);

    m_start = AddressEdit(this, QStringLiteral("IP address"), QStringLiteral("ipStart"));
    auto* startLabel = new QLabel(QStringLiteral("IP &address:"), this);
    startLabel->setBuddy(m_start);
    grid->addWidget(startLabel, 1, 0);
    grid->addWidget(m_start, 1, 1);
    m_range = new QCheckBox(QStringLiteral("Set IP &range"), this);
    m_range->setObjectName(QStringLiteral("ipRange"));
    grid->addWidget(m_range, 1, 2);

    m_end = AddressEdit(this, QStringLiteral("End of the range"), QStringLiteral("ipEnd"));
    m_endLabel = new QLabel(QStringLiteral("&End of the range:"), this);
    m_endLabel->setObjectName(QStringLiteral("ipEndLabel"));
    m_endLabel->setBuddy(m_end);
    grid->addWidget(m_endLabel, 2, 0);
    grid->addWidget(m_end, 2, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    // Ticking copies the start address into the end field, so a new range begins as that single
    // address.
    connect(m_range, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_end->setText(m_start->text());
        ShowRange(on);
    });
    ShowRange(false);
    m_description->setFocus();
}

void CIpAddressDlg::ShowRange(bool range)
{
    m_endLabel->setVisible(range);
    m_end->setVisible(range);
}

void CIpAddressDlg::SetEntry(const QString& description, const QString& start, const QString& end)
{
    m_description->setText(description);
    // The start is set before the box, because ticking the box copies the start into the end
    // field; the end is written afterwards, over that copy.
    m_start->setText(start);
    const bool range = !end.isEmpty() && end != start;
    m_range->setChecked(range);
    m_end->setText(range ? end : start);
    ShowRange(range);
}

QString CIpAddressDlg::Description() const
{
    return m_description->text();
}

QString CIpAddressDlg::Start() const
{
    return m_start->text();
}

QString CIpAddressDlg::End() const
{
    // With the box unticked the end field may still hold text, but it is not returned.
    return IsRange() ? m_end->text() : QString();
}

bool CIpAddressDlg::IsRange() const
{
    return m_range->isChecked();
}

void CIpAddressDlg::SetRange(bool range)
{
    m_range->setChecked(range);
}
