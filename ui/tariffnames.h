#pragma once

#include <QString>

// Texts of the tariff shared by the dialog, the table, the bars and the panel
// (translation context "Tariff").
QString TariffText(const char *source);
// A period's name as shown: the default names 峰, 平, 谷 in the interface's
// language, any other as the user wrote it.
QString PeriodDisplayName(const QString &name);
// The inverse for a name typed in the dialog: a default's shown name is stored as the default.
QString StoredPeriodName(const QString &shown);
// 0.01 units as "12.34".
QString CentsText(qint64 cents);
