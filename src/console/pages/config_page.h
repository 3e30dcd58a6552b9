// What the configuration pages share. Each page shows settings of the engine's settings
// interface in its controls, hands every change to it and shows its answer: a refusal in a
// message box with its reason (the control then shows the stored value again), or, in the line
// at the page's foot, when the change takes effect. A page follows every stored change of its
// settings, whoever made it (another page, the setup wizard, a reload).
//
// Text fields are applied when editing finishes (Enter, or the focus leaves the field), never
// at each keystroke: the running server reads some of them live, and a half-typed mail folder
// or timeout would be taken as the setting. Whole-number fields take digits and a sign; a
// value out of range is refused with the range, never cut to another number.
//
// Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class CSettingsService;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
struct SChangeResult;

class CConfigPage : public QWidget
{
    Q_OBJECT
public:
    CConfigPage(CSettingsService& settings, QWidget* parent);

    // Shows what is stored in every control of the page.
    virtual void Load();
    // Stores what a field shows and the store does not hold yet (an edit the user has not
    // finished), without a word: the program is ending. A refused value is not stored.
    void FinishEditing();
    // From here on the controls change nothing: the window is going, and a field that loses its
    // focus as it closes must not reach a settings interface that goes with it.
    void Detach();
    // Shows the answer to a change; true when the change was taken.
    bool ShowAnswer(const SChangeResult& result);
    // The line at the page's foot that tells when the last change takes effect.
    QLabel* AnswerLine() const { return m_answer; }
    CSettingsService& Settings() const { return m_settings; }

signals:
    // A command for the main window (the General page's "&View..." and "&Clear").
    void CommandRequested(int command);

protected:
    // A field of the setting `name`, applied when editing finishes; a refusal names it by the
    // field's accessible name (the label's text, when Label came first).
    void BindEdit(QLineEdit* edit, const QString& name);
    // A check box of a flag, applied when its state changes.
    void BindFlag(QAbstractButton* box, const QString& name);
    // A drop-down list whose index is the setting's value, applied on a choice.
    void BindChoice(QComboBox* combo, const QString& name);
    // Hands one change to the settings interface and shows its answer.
    bool Change(const QString& name, const QString& value);
    // Called after a bound setting was shown again, for what depends on it.
    virtual void Loaded(const QString& name) { Q_UNUSED(name); }
    // Adds a part of the page above the answer line; a page whose parts do not grow ends
    // them with AddStretch.
    void AddSection(QWidget* section, int stretch = 0);
    void AddStretch();
    // A label for `buddy`, which also names the control for screen readers.
    QLabel* Label(const QString& text, QWidget* buddy);
    // A whole-number field as wide as `digits` digits.
    static QLineEdit* NumberEdit(QWidget* parent, const char* objectName, int digits = 7);
    // A "..." button that opens a chooser for the field beside it, named `spoken`.
    static QPushButton* BrowseButton(QWidget* parent, const char* objectName, const QString& spoken);

private:
    struct SBinding
    {
        QWidget* control;
        QString name;
    };
    void Show(const SBinding& binding);
    void ShowSetting(const QString& name);
    void EditFinished(QLineEdit* edit, const QString& name);

    CSettingsService& m_settings;
    QList<SBinding> m_bindings;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_answer = nullptr;
};
