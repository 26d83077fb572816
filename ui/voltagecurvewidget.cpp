#include "ui/voltagecurvewidget.h"

namespace {

// Light enough to read on the dark chart.
const CurveTraits kTraits{Quantity::Voltage, "voltage", 220.0, 250.0, QColor(90, 160, 255), 0};

} // namespace

VoltageCurveWidget::VoltageCurveWidget(QWidget *parent) : CommonCurveView(kTraits, parent) {}
