#pragma once

#include "ui/commoncurveview.h"

// The power curve of the current meter (series port + "_P").
class PowerCurveWidget : public CommonCurveView {
    Q_OBJECT
public:
    explicit PowerCurveWidget(QWidget *parent = nullptr);
};
