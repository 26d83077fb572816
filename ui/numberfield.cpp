#include "ui/numberfield.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QCoreApplication>
#include <QLocale>
#include <QToolTip>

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
    NoteRefusedKeys(edit, BoundText(range.bottom, range), BoundText(range.top, range));
}

void NoteRefusedKeys(QLineEdit *edit, const QString &from, const QString &to)
{
    QObject::connect(edit, &QLineEdit::inputRejected, edit, [edit, from, to] {
        // Text put in by the program is rejected too, as it is set: only an
        // edit (a key held back) is noted.
        if (!edit->isModified())
            return;
        const QString text = QCoreApplication::translate("NumberField", "只能输入%1到%2之间的数值").arg(from, to);
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), text, edit);
    });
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
