/*
 * Builds the entry editor's form from a list of labels and object names, one line edit per field,
 * and moves text between those edits and a list of columns in the same order.
 */
#include "console/dialogs/entry_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

CEntryDlg::CEntryDlg(const QList<SField>& fields, QWidget* parent) : QDialog(parent)
{
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_form = new QFormLayout();
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const SField& field : fields) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(field.objectName));
        edit->setMinimumWidth(260);
        // Screen readers hear the label without its mnemonic and colon: "&Mail Server:" becomes
        // "Mail Server".
        QString spoken = QString::fromLatin1(field.label).remove(u'&');
        if (spoken.endsWith(u':'))
            spoken.chop(1);
        edit->setAccessibleName(spoken);
        m_form->addRow(QLatin1String(field.label), edit);
        m_fields.append(edit);
    }
    layout->addLayout(m_form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CEntryDlg::SetEntry(const QStringList& columns, const QString&)
{
    // A missing column leaves its field empty, because value() gives an empty string; surplus
    // columns are ignored, and `stored` is not read here.
    for (int i = 0; i < m_fields.size(); ++i)
        m_fields[i]->setText(columns.value(i));
}

QStringList CEntryDlg::Columns() const
{
    QStringList columns;
    for (const QLineEdit* field : m_fields)
        columns.append(field->text().trimmed());
    return columns;
}
