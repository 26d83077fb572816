#include "ui/powercurvewidget.h"

namespace {

const CurveTraits kTraits{Quantity::Power, "power", 1.0, 1.0, QColor(255, 255, 0), 2 * kCurveTickStepMs};

} // namespace

PowerCurveWidget::PowerCurveWidget(QWidget *parent) : CommonCurveView(kTraits, parent) {}
