#include "ui/numberfield.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

void RestrictToRange(QLineEdit *edit, const NumberRange &range)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    QValidator *validator = nullptr;
    if (range.decimals == 0) {
        validator = new QIntValidator(static_cast<int>(std::ceil(range.bottom)),
                                      static_cast<int>(std::floor(range.top)), edit);
    } else {
        auto *real = new QDoubleValidator(range.bottom, range.top, range.decimals, edit);
        real->setNotation(QDoubleValidator::StandardNotation);
        validator = real;
    }
    validator->setLocale(c);
    edit->setValidator(validator);
}

FieldState CheckNumberField(const QLineEdit *edit)
{
    if (edit->text().trimmed().isEmpty())
        return FieldState::Empty;
    return edit->hasAcceptableInput() ? FieldState::Acceptable : FieldState::Invalid;
}

QString BoundText(double bound, const NumberRange &range)
{
    return QString::number(bound, 'f', range.decimals);
}
