// The dialog that adds or edits an IP filter entry: a description, an address, and with "Set IP
// range" ticked the range's last address. Each address is one field that takes digits, "." and
// "*" (a pasted address, blanks around it dropped) and keeps them as typed; its parts are
// checked by the settings interface, and a refused entry comes back into the dialog with the
// reason. Main thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

class CIpAddressDlg : public QDialog
{
    Q_OBJECT
public:
    // Captioned "Add IP address" unless `caption` names another.
    explicit CIpAddressDlg(QWidget* parent = nullptr, const QString& caption = QString());

    // Fills the fields. The entry is a range when `end` is not empty and differs from `start`.
    void SetEntry(const QString& description, const QString& start, const QString& end);
    QString Description() const;
    QString Start() const;
    // The range's last address, or empty when the entry is a single address or pattern.
    QString End() const;

    bool IsRange() const;
    // Ticking the box copies the address into the end field.
    void SetRange(bool range);

    QLineEdit* DescriptionEdit() const { return m_description; }
    QLineEdit* StartEdit() const { return m_start; }
    QLineEdit* EndEdit() const { return m_end; }
    QCheckBox* RangeBox() const { return m_range; }

private:
    void ShowRange(bool range);

    QLineEdit* m_description;
    QLineEdit* m_start;
    QLabel* m_endLabel;
    QLineEdit* m_end;
    QCheckBox* m_range;
};
