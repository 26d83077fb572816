#pragma once

#include <QString>

class QLineEdit;

// The numbers a field takes, in its own unit: bottom and top included, at
// most `decimals` digits after the point (0: whole numbers).
struct NumberRange {
    double bottom = 0;
    double top = 0;
    int decimals = 0;
};

// Gives the field a validator for the range, in the C locale that the
// fields are read with, so a key that can't lead to such a number is refused.
// Text put in by the program is not checked: see CheckNumberField. A refused
// key is noted (NoteRefusedKeys).
void RestrictToRange(QLineEdit *edit, const NumberRange &range);

// A key the field's validator refuses shows, under the field, the numbers it
// takes, so nothing typed is dropped unseen.
void NoteRefusedKeys(QLineEdit *edit, const QString &from, const QString &to);

enum class FieldState { Acceptable, Empty, Invalid };

// Whether the field's text, however it got there, is a number of its range.
[[nodiscard]] FieldState CheckNumberField(const QLineEdit *edit);

// A bound as messages show it, with the range's decimals.
[[nodiscard]] QString BoundText(double bound, const NumberRange &range);
