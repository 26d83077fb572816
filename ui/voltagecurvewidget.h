#pragma once

#include "ui/commoncurveview.h"

// The voltage curve of the current meter (series port + "_V").
class VoltageCurveWidget : public CommonCurveView {
    Q_OBJECT
public:
    explicit VoltageCurveWidget(QWidget *parent = nullptr);
};
