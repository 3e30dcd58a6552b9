/*
 * Base for configuration pages: a vertical layout ending in an answer line, helpers that build
 * labelled fields, and a list of bindings that pair each control with a setting name. A user's
 * change to a bound control goes through Change to the settings service, which stores or refuses
 * it. The page then shows the stored value again and puts the service's text on the answer line or
 * in a warning box. Following ValueChanged and Reloaded keeps every bound control matched to the
 * store.
 */
#include "console/pages/config_page.h"

#include "console/number_validator.h"
#include "console/product.h"
#include "console/prompt.h"
#include "settings/settings_service.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// "&POP3 Port:" as a screen reader says it: "POP3 Port".
QString SpokenName(QString text)
{
    text.remove(u'&');
    // Only a colon at the very end is removed, before trimming: "Port: " ends in a space, so it
    // keeps its colon and becomes "Port:".
    if (text.endsWith(u':'))
        text.chop(1);
    return text.trimmed();
}
} // namespace

CConfigPage::CConfigPage(CSettingsService& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(10, 10, 10, 6);
    m_layout->setSpacing(8);
    m_answer = new QLabel(this);
    m_answer->setObjectName(QStringLiteral("answerLine"));
    m_answer->setAccessibleName(QStringLiteral("Last change"));
    m_answer->setWordWrap(true);
    m_answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The answer line is added first and stays last, because AddSection and AddStretch insert
    // before the last item.
    m_layout->addWidget(m_answer);

    connect(&m_settings, &CSettingsService::ValueChanged, this, &CConfigPage::ShowSetting);
    connect(&m_settings, &CSettingsService::Reloaded, this, &CConfigPage::Load);
}

void CConfigPage::AddSection(QWidget* section, int stretch)
{
    // With the answer line alone (count 1), the first section goes to index 0, the next to index
    // 1, and the answer line stays at the bottom.
    m_layout->insertWidget(m_layout->count() - 1, section, stretch);
}

void CConfigPage::AddStretch()
{
    m_layout->insertStretch(m_layout->count() - 1, 1);
}

QLabel* CConfigPage::Label(const QString& text, QWidget* buddy)
{
    // Parented to the buddy's parent, so the label lands in the same group as its field.
    auto* label = new QLabel(text, buddy->parentWidget());
    label->setBuddy(buddy);
    // A name set earlier wins. BindEdit copies this name as the refusal caption, so Label must run
    // before BindEdit for the same field.
    if (buddy->accessibleName().isEmpty())
        buddy->setAccessibleName(SpokenName(text));
    return label;
}

QLineEdit* CConfigPage::NumberEdit(QWidget* parent, const char* objectName, int digits)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    // Wide enough for `digits` zeros in the field's font, plus 16 pixels for frame and margins.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QString(digits, u'0')) + 16);
    return edit;
}

QPushButton* CConfigPage::BrowseButton(QWidget* parent, const char* objectName, const QString& spoken)
{
    auto* button = new QPushButton(QStringLiteral(".."), parent);
    button->setObjectName(QLatin1String(objectName));
    button->setAccessibleName(spoken);
    button->setToolTip(spoken);
    button->setAutoDefault(false);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    return button;
}

void CConfigPage::BindEdit(QLineEdit* edit, const QString& name)
{
    const SSettingInfo* setting = FindSetting(name);
    Q_ASSERT(setting);
    // The range is the settings interface's to check, so that a refusal says what is allowed.
    if (setting->type == ESettingType::Integer)
        edit->setValidator(new CNumberValidator(edit));
    // Refusals name the field as its label does.
    m_settings.SetCaption(name, edit->accessibleName());
    m_bindings.append({edit, name});
    // editingFinished fires on Enter and again when the focus leaves, which is why EditFinished
    // skips text that is already stored.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, name] { EditFinished(edit, name); });
}

void CConfigPage::BindFlag(QAbstractButton* box, const QString& name)
{
    m_bindings.append({box, name});
    // Whatever changes the state (mouse, key, screen reader, program) stores it; a state that
    // shows what is stored already (a refusal or a stored change shown again) changes nothing.
    connect(box, &QAbstractButton::toggled, this, [this, name](bool checked) {
        // Flags are stored as "1" or "0", and Show checks the box only for "1".
        const QString value = checked ? QStringLiteral("1") : QStringLiteral("0");
        if (value != m_settings.Value(*FindSetting(name)))
            Change(name, value);
    });
}

void CConfigPage::BindChoice(QComboBox* combo, const QString& name)
{
    m_bindings.append({combo, name});
    // The item's index is stored as a number: picking the third item stores "2", and Show turns it
    // back with toInt.
    connect(combo, &QComboBox::activated, this, [this, name](int index) {
        Change(name, QString::number(index));
    });
}

void CConfigPage::EditFinished(QLineEdit* edit, const QString& name)
{
    // Enter and the focus leaving both end an edit; a text that is stored already changes
    // nothing and says nothing.
    if (edit->text() == m_settings.Value(*FindSetting(name)))
        return;
    Change(name, edit->text());
}

void CConfigPage::FinishEditing()
{
    // Each line edit whose text differs from the store goes straight to SetValue. Neither the
    // answer line nor a message box reports the result, and nothing is shown again.
    for (const SBinding& binding : m_bindings) {
        auto* edit = qobject_cast<QLineEdit*>(binding.control);
        if (edit && edit->text() != m_settings.Value(*FindSetting(binding.name)))
            m_settings.SetValue(binding.name, edit->text());
    }
}

void CConfigPage::Detach()
{
    // Drops every connection from each bound control to this page, so later changes to those
    // controls store nothing.
    for (const SBinding& binding : m_bindings)
        disconnect(binding.control, nullptr, this, nullptr);
}

bool CConfigPage::Change(const QString& name, const QString& value)
{
    const SChangeResult result = m_settings.SetValue(name, value);
    // The control shows what is stored now: the new value, or the old one after a refusal
    // (a stored change has shown it already).
    if (!result.ok)
        ShowSetting(name);
    return ShowAnswer(result);
}

bool CConfigPage::ShowAnswer(const SChangeResult& result)
{
    // Success puts the service's text on the answer line. A refusal clears that line first, so no
    // earlier success text stays under the warning box.
    if (result.ok) {
        m_answer->setText(result.text);
        return true;
    }
    m_answer->clear();
    CPrompt::Message(this, QMessageBox::Warning, QLatin1String(kProductName), result.text);
    return false;
}

void CConfigPage::Load()
{
    // All controls are shown before any Loaded call, so Loaded for any setting runs after every
    // bound control holds its stored value.
    for (const SBinding& binding : m_bindings)
        Show(binding);
    for (const SBinding& binding : m_bindings)
        Loaded(binding.name);
}

void CConfigPage::ShowSetting(const QString& name)
{
    bool shown = false;
    for (const SBinding& binding : m_bindings) {
        // Several controls may bind one name: each of them is shown, and Loaded runs once.
        if (binding.name.compare(name, Qt::CaseInsensitive) == 0) {
            Show(binding);
            shown = true;
        }
    }
    if (shown)
        Loaded(name);
}

void CConfigPage::Show(const SBinding& binding)
{
    const QString value = m_settings.Value(*FindSetting(binding.name));
    if (auto* edit = qobject_cast<QLineEdit*>(binding.control)) {
        // An equal text is left alone, because setText would move the cursor of a field being
        // edited.
        if (edit->text() != value)
            edit->setText(value);
    } else if (auto* box = qobject_cast<QAbstractButton*>(binding.control)) {
        // setChecked emits toggled only on a real change, and BindFlag's handler then finds the
        // value already stored and stores nothing.
        box->setChecked(value == u"1");
    } else if (auto* combo = qobject_cast<QComboBox*>(binding.control)) {
        // A stored value that is not a number gives 0 from toInt and selects the first item.
        combo->setCurrentIndex(value.toInt());
    }
}
