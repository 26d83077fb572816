#include "ui/currentcurvewidget.h"

namespace {

const CurveTraits kTraits{Quantity::Current, "current", 1.0, 1.0, QColor(255, 0, 0), kCurveTickStepMs};

} // namespace

CurrentCurveWidget::CurrentCurveWidget(QWidget *parent) : CommonCurveView(kTraits, parent) {}
