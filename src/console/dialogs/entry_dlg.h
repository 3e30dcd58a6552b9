// The small modal editor of one list entry: labelled text fields with OK and Cancel, centred on
// its owner. The caller sets the caption and, for an edit, the entry it starts from; the
// entry's rules are the settings interface's, so the dialog checks nothing. The editors of the
// configuration pages (entry_dialogs.h, CPredefinedServerDlg) are made of it. Main thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QFormLayout;
class QLineEdit;

class CEntryDlg : public QDialog
{
    Q_OBJECT
public:
    struct SField
    {
        const char* label;       // "&Domain:"
        const char* objectName;  // how tests and screen readers find the field
    };

    CEntryDlg(const QList<SField>& fields, QWidget* parent = nullptr);

    // Fills the fields from a stored entry split into its columns (`stored` is its whole text).
    virtual void SetEntry(const QStringList& columns, const QString& stored);
    // The fields' texts, white space removed at both ends, one per column.
    virtual QStringList Columns() const;
    QLineEdit* Field(int index) const { return m_fields.value(index); }

protected:
    QFormLayout* Form() const { return m_form; }

private:
    QFormLayout* m_form = nullptr;
    QList<QLineEdit*> m_fields;
};
