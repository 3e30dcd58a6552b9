// What a whole-number field lets through as it is typed: digits, with a sign in front. Other
// characters are refused at the keystroke; a sign or a number too large stays in the field as
// typed, so that the settings interface refuses it with the setting's range, instead of the
// field making another number of it. Main thread only.
#pragma once

#include <QRegularExpressionValidator>

class CNumberValidator : public QRegularExpressionValidator
{
    Q_OBJECT
public:
    explicit CNumberValidator(QObject* parent);
};
