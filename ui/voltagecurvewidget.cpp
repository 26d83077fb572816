#include "ui/voltagecurvewidget.h"

namespace {

const CurveTraits kTraits{Quantity::Voltage, "voltage", 220.0, 250.0, QColor(0, 0, 255)};

} // namespace

VoltageCurveWidget::VoltageCurveWidget(QWidget *parent) : CommonCurveView(kTraits, parent) {}
