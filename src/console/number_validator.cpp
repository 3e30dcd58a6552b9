/*
 * Optional sign then any digits: an empty field and a lone sign both pass as typed.
 */
#include "console/number_validator.h"

CNumberValidator::CNumberValidator(QObject* parent)
    : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9]*")), parent)
{
}
