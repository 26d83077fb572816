#pragma once

#include "base/tariffsetting.h"

// Peak 08:00-22:00 at 1.00, valley 22:00-08:00 at 0.30, every day alike.
inline TariffPlan PeakValleyPlan()
{
    TariffPlan plan;
    TariffPeriod peak{QStringLiteral("峰"), {}, {}};
    TariffPeriod valley{QStringLiteral("谷"), {}, {}};
    ParseTariffRanges(QStringLiteral("08:00-22:00"), peak.workday);
    ParseTariffRanges(QStringLiteral("22:00-08:00"), valley.workday);
    peak.weekend = peak.workday;
    valley.weekend = valley.workday;
    plan.periods = {peak, valley};
    plan.versions = {{QDate(2020, 1, 1), {10000, 3000}}};
    return plan;
}
